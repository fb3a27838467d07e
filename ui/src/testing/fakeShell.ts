// A stand-in for the desktop window's script-message handler, for component tests.
import { vi } from "vitest";

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };
type Handler = (args: Record<string, unknown>) => Reply | Promise<Reply>;

export const ok = (value: unknown): Reply => ({ ok: true, value });
export const fail = (error: unknown): Reply => ({ ok: false, error });

export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export class FakeShell {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private handlers = new Map<string, Handler>();

  constructor() {
    window.__BRISVALE_SHELL__ = { transport: "webkit" };
    window.webkit = {
      messageHandlers: {
        brisvale: {
          postMessage: vi.fn(async (message: unknown) => {
            const { cmd, args } = message as { cmd: string; args: Record<string, unknown> };
            this.calls.push({ cmd, args });
            const handler = this.handlers.get(cmd);
            return handler ? handler(args) : fail(`Command ${cmd} not found`);
          }),
        },
      },
    };
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  static remove() {
    delete window.__BRISVALE_SHELL__;
    delete window.webkit;
  }
}
