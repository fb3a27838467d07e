import { afterEach, describe, expect, test, vi } from "vitest";
import { FakeShell, fail, ok } from "../testing/fakeShell";
import { invoke, isDesktopShell, readShellFlag } from "./bridge";

afterEach(() => {
  FakeShell.remove();
  vi.unstubAllGlobals();
});

const TOKEN = "ab".repeat(32);

describe("the command bridge", () => {
  test.each([
    [undefined, null],
    [{ transport: "webkit" }, { transport: "webkit" }],
    [{ transport: "http", token: TOKEN }, { transport: "http", token: TOKEN }],
    [{ transport: "http", token: "AB".repeat(32) }, null],
    [{ transport: "http" }, null],
    [{ transport: "ipc" }, null],
    [true, null],
  ])("the mark %j reads as %j", (flag, expected) => {
    window.__BRISVALE_SHELL__ = flag;
    expect(readShellFlag()).toEqual(expected);
  });

  test("through the window's handler: the value, or the failure value itself", async () => {
    const shell = new FakeShell()
      .on("list_folders", () => ok([]))
      .on("rescan_folder", () => fail("Folder access is unavailable. Choose the folder again."))
      .on("revoke_folder", () => ok(null));
    await expect(invoke("list_folders")).resolves.toEqual([]);
    await expect(invoke("revoke_folder", { folderId: "f" })).resolves.toBeNull();
    await expect(invoke("rescan_folder", { folderId: "f" })).rejects.toBe("Folder access is unavailable. Choose the folder again.");
    expect(shell.calls).toEqual([
      { cmd: "list_folders", args: {} },
      { cmd: "revoke_folder", args: { folderId: "f" } },
      { cmd: "rescan_folder", args: { folderId: "f" } },
    ]);
  });

  test("through the test host: JSON or raw bytes, with the token", async () => {
    window.__BRISVALE_SHELL__ = { transport: "http", token: TOKEN };
    const fetch = vi.fn(async (_url: string, init: RequestInit) => {
      const body = init.body;
      return new Response(
        JSON.stringify(typeof body === "string" && body.includes("bad") ? { ok: false, error: "invalid_name" } : { ok: true, value: [1] }),
        { status: 200 },
      );
    });
    vi.stubGlobal("fetch", fetch);
    await expect(invoke("create_subfolder", { folderId: "f", name: "x" })).resolves.toEqual([1]);
    await expect(invoke("create_subfolder", { folderId: "f", name: "bad" })).rejects.toBe("invalid_name");
    const bytes = new Uint8Array([1, 2, 3]);
    await invoke("list_folders", bytes);
    expect(fetch.mock.calls[0]).toEqual([
      "/__brisvale/invoke/create_subfolder",
      {
        method: "POST",
        headers: { "content-type": "application/json", "x-brisvale-token": TOKEN },
        body: '{"folderId":"f","name":"x"}',
      },
    ]);
    expect(fetch.mock.calls[2]![1]).toMatchObject({ headers: { "content-type": "application/octet-stream" }, body: bytes });
  });

  test("outside the shell nothing is sent", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("list_folders")).rejects.toBeTypeOf("string");
    expect(fetch).not.toHaveBeenCalled();
  });
});
