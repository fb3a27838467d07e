// A stand-in for the desktop window's script-message handler, for component tests.
import { vi } from "vitest";
import type { ActionOutcome, NamedItem, OperationEntry, PairedDeviceView, PairingInvitation, PairingStatus } from "../records";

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

const FINGERPRINT = "3b".repeat(32);
const DEFAULT_INVITATION_SECS = 300;

// The six pairing commands as the back end answers them, over a small model of its state: the
// service (off, or running at one address), the paired devices (revoked ones included, as the
// list command gives them) and the folders an invitation shares. Each handler can be replaced
// with `shell.on` after `attach` to make one command fail or wait.
export class FakePairing {
  running = false;
  bindAddress: string | null = null;
  suggestedAddress: string | null = "192.168.1.20";
  folders: NamedItem[] = [{ id: "f1", name: "Holidays" }];
  devices: PairedDeviceView[] = [];
  port = 49731;
  invitations = 0;

  constructor(init: Partial<Pick<FakePairing, "running" | "bindAddress" | "suggestedAddress" | "folders" | "devices">> = {}) {
    Object.assign(this, init);
    if (this.running && this.bindAddress === null) this.bindAddress = this.suggestedAddress ?? "127.0.0.1";
  }

  status(): PairingStatus {
    return {
      running: this.running,
      bindAddress: this.running ? this.bindAddress : null,
      port: this.running ? this.port : null,
      fingerprint: FINGERPRINT,
      loopbackOnly: this.running && (this.bindAddress ?? "").startsWith("127."),
      suggestedAddress: this.suggestedAddress,
    };
  }

  // A phone finishing its pairing, as a later list shows it.
  pair(name: string, folders = this.folders.map((f) => f.name), pairedAt = Math.floor(Date.now() / 1000)): PairedDeviceView {
    const device = { deviceId: `device-${this.devices.length + 1}`, name, pairedAt, expiresAt: pairedAt + 365 * 86400, revokedAt: null, folders };
    this.devices.push(device);
    return device;
  }

  invitation(ttlSecs: unknown): Reply {
    if (this.folders.length === 0) return fail("Choose a photo folder first. A phone can only be paired to folders you have opened.");
    if (!this.running) return fail("Turn pairing on first.");
    const lifetime = typeof ttlSecs === "number" ? Math.min(900, Math.max(30, ttlSecs)) : DEFAULT_INVITATION_SECS;
    const expiresAtUnix = Math.floor(Date.now() / 1000) + lifetime;
    const expiresAt = new Date(expiresAtUnix * 1000).toISOString().replace(/\.\d{3}Z$/, "Z");
    const host = this.bindAddress!.includes(":") ? `[${this.bindAddress}]` : this.bindAddress;
    const endpoint = `https://${host}:${this.port}`;
    this.invitations++;
    const token = String(this.invitations).padStart(43, "A");
    const payloadJson = JSON.stringify({
      version: 2,
      desktopId: "0f8c2a4e-51b7-4d0e-9a63-2c7e1f5b8d90",
      endpoint,
      certificateFingerprint: FINGERPRINT,
      pairingToken: token,
      expiresAt,
    });
    const invitation: PairingInvitation = {
      payloadJson,
      endpoint,
      fingerprint: FINGERPRINT,
      expiresAt,
      expiresAtUnix,
      folders: this.folders,
      loopbackOnly: this.bindAddress!.startsWith("127."),
    };
    return ok(invitation);
  }

  // Takes this stand-in's handlers or the browser tests' scripted back end alike.
  attach<S extends { on(cmd: string, handler: Handler): S }>(shell: S): S {
    return shell
      .on("pairing_service_status", () => ok(this.status()))
      .on("start_pairing_service", (args) => {
        const host = typeof args.bindHost === "string" ? args.bindHost.trim() : "";
        this.running = true;
        this.bindAddress = host === "" ? "127.0.0.1" : host;
        return ok(this.status());
      })
      .on("stop_pairing_service", () => {
        this.running = false;
        this.bindAddress = null;
        return ok(this.status());
      })
      .on("create_pairing_invitation", (args) => this.invitation(args.ttlSecs))
      .on("list_paired_devices", () => ok(this.devices.map((d) => ({ ...d }))))
      .on("revoke_paired_device", (args) => {
        const device = this.devices.find((d) => d.deviceId === args.deviceId && d.revokedAt === null);
        if (device) device.revokedAt = Math.floor(Date.now() / 1000);
        return ok(device !== undefined);
      });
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
    // A parked change is looked at again, like an interrupted one.
    if (entry.state !== "in_flight" && entry.state !== "needs_attention") {
      return outcome("not_in_flight", "This change is not interrupted.");
    }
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
    this.update(id, { state: "needs_attention", canReconcile: true, detail: reason });
    return outcome("needs_attention", "Still unclear, so both files were left exactly as found. The source and the destination both hold a file.");
  }
}

const outcome = (status: string, message: string): Reply => ok({ status, message } satisfies ActionOutcome);
