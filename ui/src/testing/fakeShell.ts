// A stand-in for the desktop window's script-message handler, for component tests.
import { vi } from "vitest";
import type { ActionOutcome, OperationEntry } from "../records";

export { operationEntry } from "./operationEntry";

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

// What a reconciliation finds for an interrupted change: the file had already moved, it was
// untouched, or neither is clear.
export type Settlement = "applied" | "retryable" | "needs_attention";

// The history commands over a list of entries, answering and changing the entries the way the back
// end does: undo of an applied change marks it undone, reconciliation settles it as scripted,
// a closed folder refuses both, and an id no entry holds fails with the back end's sentence.
export class FakeHistory {
  readonly settlements = new Map<string, Settlement>();

  constructor(
    shell: FakeShell,
    public entries: OperationEntry[],
  ) {
    shell
      .on("list_operations", () => ok(this.entries.map((e) => ({ ...e }))))
      .on("undo_operation", (args) => this.undo(String(args.operationId)))
      .on("reconcile_operation", (args) => this.reconcile(String(args.operationId)));
  }

  private find(id: string): OperationEntry | undefined {
    return this.entries.find((e) => e.id === id);
  }

  private update(id: string, changes: Partial<OperationEntry>) {
    this.entries = this.entries.map((e) => (e.id === id ? { ...e, ...changes } : e));
  }

  private undo(id: string): Reply {
    const entry = this.find(id);
    if (!entry) return fail("Unknown operation.");
    if (entry.folderName === null) {
      return outcome("folder_closed", "Choose this photo folder again before undoing. Nothing was changed.");
    }
    if (entry.undone) return outcome("already_undone", "This was already undone.");
    if (entry.state !== "applied") {
      return outcome("unavailable", "Undo is not available, and nothing was changed: only applied operations can be undone.");
    }
    this.update(id, { undone: true, canUndo: false });
    return outcome("undone", "Undone. The photo is back where it was.");
  }

  private reconcile(id: string): Reply {
    const entry = this.find(id);
    if (!entry) return fail("Unknown operation.");
    if (entry.folderName === null) {
      return outcome("folder_closed", "Choose this photo folder again before reconciling. Nothing was changed.");
    }
    if (entry.state !== "in_flight") return outcome("not_in_flight", "This change is not interrupted.");
    const settlement = this.settlements.get(id) ?? "retryable";
    if (settlement === "applied") {
      this.update(id, { state: "applied", canReconcile: false, canUndo: true, detail: "Settled by reconciliation.", completedAt: entry.createdAt + 60 });
      return outcome("applied", "The change had completed. It is now recorded as applied and can be undone.");
    }
    if (settlement === "retryable") {
      this.update(id, { state: "approved", canReconcile: false, detail: "released after reconciliation" });
      return outcome("retryable", "The photo was untouched. The change is approved again and can be retried.");
    }
    const reason = "the source and the destination both hold a file";
    this.update(id, { state: "needs_attention", canReconcile: false, detail: reason });
    return outcome("needs_attention", "Still unclear, so both files were left exactly as found. " + reason);
  }
}

const outcome = (status: string, message: string): Reply => ok({ status, message } satisfies ActionOutcome);
