// The built test host as a child process: the program's own back end and embedded page on
// loopback HTTP, over a scratch data folder. Its test routes script the folder picker.
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { existsSync } from "node:fs";
import { resolve } from "node:path";

const REPOSITORY = resolve(import.meta.dirname, "../../..");

// BRISVALE_TEST_HOST names the executable; otherwise the default build's, then the sanitizer build's.
export function hostProgram(): string {
  const named = process.env.BRISVALE_TEST_HOST;
  if (named) return named;
  for (const build of ["build/default", "build/test"]) {
    const path = resolve(REPOSITORY, build, "tests/test_host/brisvale_test_host");
    if (existsSync(path)) return path;
  }
  throw new Error("brisvale_test_host is not built: build the target brisvale_test_host or set BRISVALE_TEST_HOST");
}

export type Envelope<T> = { ok: true; value: T } | { ok: false; error: unknown };

export class TestHost {
  private constructor(
    private readonly child: ChildProcess,
    readonly origin: string,
    readonly token: string,
    private readonly output: string[],
  ) {}

  // Starts the host with XDG_DATA_HOME = `dataHome` and waits for its ready line.
  static async start(dataHome: string, args: string[] = ["--lan-address=127.0.0.1"]): Promise<TestHost> {
    const child = spawn(hostProgram(), args, {
      env: { ...process.env, XDG_DATA_HOME: dataHome },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const output: string[] = [];
    child.stderr!.on("data", (chunk: Buffer) => output.push(chunk.toString()));
    const lines = createInterface({ input: child.stdout! });
    const ready = await new Promise<{ origin: string; token: string }>((done, fail) => {
      const timer = setTimeout(() => fail(new Error("the test host did not say it was ready: " + output.join(""))), 30_000);
      child.once("exit", (code) => fail(new Error(`the test host ended (${code}) before it was ready: ${output.join("")}`)));
      lines.on("line", (line) => {
        output.push(line + "\n");
        if (!line.startsWith("ready ")) return;
        clearTimeout(timer);
        done(JSON.parse(line.slice("ready ".length)) as { origin: string; token: string });
      });
    });
    return new TestHost(child, ready.origin, ready.token, output);
  }

  // Everything the host printed: a failing test shows it.
  log(): string {
    return this.output.join("");
  }

  headers(): Record<string, string> {
    return { "x-brisvale-token": this.token };
  }

  private async post(path: string, body: unknown): Promise<unknown> {
    const response = await fetch(this.origin + path, {
      method: "POST",
      headers: { ...this.headers(), "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    if (response.status !== 200) throw new Error(`${path} answered ${response.status}`);
    return response.json();
  }

  // The folder picker's next answers, in order.
  async scriptPicker(paths: string[]): Promise<void> {
    await this.post("/__brisvale/test/picker", paths);
  }

  // A command as the page sends it; its value, or a thrown error with the back end's answer.
  async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    const envelope = (await this.post("/__brisvale/invoke/" + name, args)) as Envelope<T>;
    if (!envelope.ok) throw new Error(`${name} failed: ${JSON.stringify(envelope.error)}`);
    return envelope.value;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((done) => this.child.once("exit", done));
    this.child.kill("SIGTERM");
    await ended;
  }
}
