// The one road from the page to the back end's commands.
//
// The host marks the page before its scripts run with `window.__BRISVALE_SHELL__`:
//   - absent: the page runs in an ordinary browser and invokes nothing;
//   - {transport: "webkit"}: the desktop window; commands go through its script-message handler;
//   - {transport: "http", token}: the test host; commands are POSTed to /__brisvale/invoke/{name}.
// Both transports answer with the envelope {"ok":true,"value":…} or {"ok":false,"error":…}, and
// `invoke` resolves with the value or rejects with the error value itself, so no caller can tell
// which transport ran.

export type ShellFlag =
  | { transport: "webkit" }
  | { transport: "http"; token: string };

export type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };

type Poster = { postMessage(message: unknown): Promise<unknown> };

declare global {
  interface Window {
    __BRISVALE_SHELL__?: unknown;
    webkit?: { messageHandlers?: { brisvale?: Poster } };
  }
}

const TOKEN_PATTERN = /^[0-9a-f]{64}$/;

// Reads the host's mark; anything that is not one of the two known shapes counts as no shell.
export function readShellFlag(win: Window = window): ShellFlag | null {
  const flag = win.__BRISVALE_SHELL__ as { transport?: unknown; token?: unknown } | undefined;
  if (!flag || typeof flag !== "object") return null;
  if (flag.transport === "webkit") return { transport: "webkit" };
  if (flag.transport === "http" && typeof flag.token === "string" && TOKEN_PATTERN.test(flag.token)) {
    return { transport: "http", token: flag.token };
  }
  return null;
}

export function isDesktopShell(win: Window = window): boolean {
  return readShellFlag(win) !== null;
}

export type Args = Record<string, unknown> | Uint8Array | ArrayBuffer;

function isBytes(args: Args): args is Uint8Array | ArrayBuffer {
  return args instanceof Uint8Array || args instanceof ArrayBuffer;
}

function unwrap(envelope: unknown): unknown {
  const e = envelope as Partial<{ ok: unknown; value: unknown; error: unknown }> | null;
  if (e && typeof e === "object" && e.ok === true) return e.value ?? null;
  if (e && typeof e === "object" && e.ok === false) throw e.error;
  throw "The desktop app sent an answer the page cannot read.";
}

async function invokeHttp(token: string, name: string, args: Args): Promise<unknown> {
  const bytes = isBytes(args);
  const response = await fetch("/__brisvale/invoke/" + encodeURIComponent(name), {
    method: "POST",
    headers: {
      "content-type": bytes ? "application/octet-stream" : "application/json",
      "x-brisvale-token": token,
    },
    body: bytes ? (args as BodyInit) : JSON.stringify(args),
  });
  let envelope: unknown;
  try {
    envelope = await response.json();
  } catch {
    throw `The desktop app answered with status ${response.status}.`;
  }
  return unwrap(envelope);
}

async function invokeWebkit(name: string, args: Args): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.brisvale;
  if (!handler) throw "The desktop app's command bridge is missing.";
  return unwrap(await handler.postMessage({ cmd: name, args }));
}

// Invokes one back-end command. Rejects with the command's failure value (a sentence or a short
// code), never with a wrapper around it. Outside the shell it rejects without sending anything;
// screens check `isDesktopShell` first and never get there.
export function invoke<T = unknown>(name: string, args: Args = {}): Promise<T> {
  const flag = readShellFlag();
  if (!flag) return Promise.reject("Open the desktop app to use this.");
  const run = flag.transport === "webkit" ? invokeWebkit(name, args) : invokeHttp(flag.token, name, args);
  return run as Promise<T>;
}
