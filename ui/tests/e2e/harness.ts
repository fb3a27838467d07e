// Drives the built page in Debian's chromium. The page is served from ui/dist by a small local
// server; the test host's command road (/__brisvale/invoke/{name}) is answered by route
// interception from a scripted back end whose records have the shapes the commands give them.
import { createServer, type Server } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import jsQR from "jsqr";
import { chromium, type BrowserContext, type Locator, type Page, type Route } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

const UI = resolve(import.meta.dirname, "../..");
const DIST = join(UI, "dist");
export const OUTPUT = join(UI, "test-output");
const FIXTURES = join(import.meta.dirname, "fixtures");

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

// Serves dist/ on loopback; anything under /__brisvale/ is left to the route interception.
export function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("ui/dist is missing: run npm run build first");
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = normalize(join(DIST, path === "/" ? "index.html" : path));
    if (!file.startsWith(DIST) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      done({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((c) => server.close(() => c())) });
    }),
  );
}

// `headers` go with every request the browser makes (the real program's test host asks for its token).
export async function launch(
  headers: Record<string, string> = {},
): Promise<{ context: BrowserContext; close: () => Promise<void> }> {
  const profile = mkdtempSync(join(tmpdir(), "brisvale-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.BRISVALE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
    locale: "en-US",
    extraHTTPHeaders: headers,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function jpegDataUrl(name: "tile" | "detail"): string {
  return "data:image/jpeg;base64," + readFileSync(join(FIXTURES, name + ".jpg")).toString("base64");
}

export type Invocation = { name: string; args: Record<string, unknown> };
export type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };
type Handler = (args: Record<string, unknown>) => Answer | Promise<Answer>;

export const TOKEN = "0123456789abcdef".repeat(4);

export const ok = (value: unknown): Answer => ({ ok: true, value });
export const fail = (error: unknown): Answer => ({ ok: false, error });

// The scripted back end: one handler per command, and the log of every invocation received.
export class FakeBackend {
  readonly calls: Invocation[] = [];
  private handlers = new Map<string, Handler>();

  on(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  callsOf(name: string): Invocation[] {
    return this.calls.filter((c) => c.name === name);
  }

  async attach(page: Page): Promise<void> {
    await page.route("**/__brisvale/invoke/*", (route) => this.answer(route));
  }

  private async answer(route: Route): Promise<void> {
    const request = route.request();
    const name = decodeURIComponent(new URL(request.url()).pathname.split("/").pop() ?? "");
    if (request.method() !== "POST" || request.headers()["x-brisvale-token"] !== TOKEN) {
      await route.fulfill({ status: 403, body: "" });
      return;
    }
    const args = JSON.parse(request.postData() ?? "{}") as Record<string, unknown>;
    this.calls.push({ name, args });
    const handler = this.handlers.get(name);
    const answer = handler ? await handler(args) : fail(`Command ${name} not found`);
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) });
  }
}

// Opens the page as the test host would, or as an ordinary browser when shell is false.
export async function openPage(
  context: BrowserContext,
  url: string,
  backend: FakeBackend,
  options: {
    shell?: boolean;
    languages?: string[];
    storedLanguage?: string;
    viewport?: { width: number; height: number };
    initScript?: string;
  } = {},
): Promise<Page> {
  const page = await context.newPage();
  if (options.viewport) await page.setViewportSize(options.viewport);
  if (options.initScript) await page.addInitScript({ content: options.initScript });
  const shell = options.shell ?? true;
  await page.addInitScript(
    ({ shell, token, languages, stored }) => {
      if (shell) (window as unknown as Record<string, unknown>).__BRISVALE_SHELL__ = { transport: "http", token };
      if (languages) Object.defineProperty(navigator, "languages", { get: () => languages });
      if (stored !== undefined) localStorage.setItem("brisvale.language", stored);
    },
    { shell, token: TOKEN, languages: options.languages ?? null, stored: options.storedLanguage },
  );
  await backend.attach(page);
  await page.goto(url);
  return page;
}

// The text of the drawn QR code: the browser rasterises the symbol at 4 pixels a module and a QR
// reader decodes it; null when it cannot be read.
export async function readQrCode(code: Locator): Promise<string | null> {
  const image = await code.evaluate(async (svg) => {
    const side = Number(svg.getAttribute("viewBox")!.split(" ")[2]) * 4;
    const picture = new Image();
    picture.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(new XMLSerializer().serializeToString(svg));
    await picture.decode();
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = side;
    const context = canvas.getContext("2d")!;
    context.imageSmoothingEnabled = false;
    context.drawImage(picture, 0, 0, side, side);
    return { side, pixels: Array.from(context.getImageData(0, 0, side, side).data) };
  });
  return jsQR(Uint8ClampedArray.from(image.pixels), image.side, image.side)?.data ?? null;
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, name + ".png"), fullPage: false });
}

// Records as the commands give them.
export function folderView(id: string, name: string, count: number, extra: { skipped?: number; truncated?: boolean } = {}) {
  return {
    id,
    name,
    images: Array.from({ length: count }, (_, i) => ({
      id: (id.slice(0, 24) + i.toString(16).padStart(8, "0")).slice(0, 32),
      filename: `IMG_${String(i + 1).padStart(4, "0")}.jpg`,
    })),
    skipped: extra.skipped ?? 0,
    truncated: extra.truncated ?? false,
    keptAside: 0,
  };
}

export const folderId = (n: number) => n.toString(16).padStart(32, "a");

// One served page and one browser for a whole test file.
export function useBrowser(): { url: () => string; context: () => BrowserContext } {
  let site: Awaited<ReturnType<typeof serveDist>> | undefined;
  let browser: Awaited<ReturnType<typeof launch>> | undefined;
  beforeAll(async () => {
    site = await serveDist();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });
  return { url: () => site!.url, context: () => browser!.context };
}
