// How one history entry reads: its line, its status pill, its notes and the line for the last
// answer to an undo or a reconciliation.
import type { ActionOutcome, OperationEntry } from "../records";
import type { Texts } from "../texts/context";

type T = Texts["t"];

// What happened (or where the change stands), who asked for it, and in which folder.
export function entryLine(t: T, entry: OperationEntry): string {
  return [stateText(t, entry), originText(t, entry), entry.folderName ?? t("history.folderClosed")].join(" · ");
}

function stateText(t: T, entry: OperationEntry): string {
  if (entry.undone) return t("history.undone");
  if (entry.state !== "applied") return t(`history.${entry.state}`);
  if (entry.kind === "trash") return t("history.trashed");
  if (entry.kind === "move") return t("history.moved", { name: entry.destination ?? t("history.aFolder") });
  return t("history.noChange");
}

function originText(t: T, entry: OperationEntry): string {
  return entry.origin === "phone" ? t("history.fromPhone") : t("history.fromComputer");
}

export type PillStyle = "done" | "warning" | "muted";

export function entryPill(t: T, entry: OperationEntry): { text: string; style: PillStyle } {
  if (entry.undone) return { text: t("history.undone"), style: "muted" };
  const unsettled = entry.state === "in_flight" || entry.state === "needs_attention";
  return { text: t(`history.${entry.state}`), style: unsettled ? "warning" : "done" };
}

// A trashed photo can still be fetched from the Trash by hand when undo cannot bring it back.
export function showsTrashNote(entry: OperationEntry): boolean {
  return entry.kind === "trash" && entry.state === "applied" && !entry.undone && entry.trashLocation !== null;
}

// Undo and reconciliation need the change's folder open; a pending change has nothing to act on.
export function showsReaddNote(entry: OperationEntry): boolean {
  return entry.folderName === null && entry.state !== "pending" && !entry.undone;
}

// Only the three plainly good answers read as such; every other status asks for attention.
export function replyLine(t: T, reply: ActionOutcome): { text: string; highlighted: boolean } {
  if (reply.status === "undone") return { text: t("history.replyUndone"), highlighted: false };
  if (reply.status === "applied") return { text: t("history.replyApplied"), highlighted: false };
  if (reply.status === "retryable") return { text: t("history.replyRetry"), highlighted: false };
  return { text: t("history.replyOther"), highlighted: true };
}
