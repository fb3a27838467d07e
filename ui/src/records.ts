// The records the back end's commands answer with, as the page reads them.

export type ImageEntry = { id: string; filename: string };

export type FolderView = {
  id: string;
  name: string;
  images: ImageEntry[];
  skipped: number;
  truncated: boolean;
  // How many of the folder's decisions are kept aside: their photos are not here as reviewed.
  keptAside: number;
};

export type NamedItem = { id: string; name: string };

// What is true of a folder: in place, its drive away, or another drive at its place.
export type FolderState = "inPlace" | "away" | "otherDrive";

// A remembered folder that is not open or no longer in place, whether a review of it is pending,
// and what is true of it.
// `reviewed`: the folder keeps decisions, shown (`pending`) or kept aside for its other drives (`keptAside`).
export type WaitingFolder = {
  id: string;
  name: string;
  reviewed: boolean;
  pending?: boolean;
  keptAside?: boolean;
  state: Exclude<FolderState, "inPlace">;
};

export type ImagePreview = { dataUrl: string; width: number; height: number };

export type PendingAction = "keep" | "skip" | "delete";

export type PendingItem = {
  imageId: string;
  filename: string;
  action: PendingAction;
  destination: string | null;
  applicable: boolean;
  // An earlier change of its photo is not settled yet: applying it now changes nothing.
  waiting?: boolean;
};

export type SessionOverview = {
  sessionId: string;
  folderId: string;
  folderName: string;
  revision: number;
  imageCount: number;
  // While not "inPlace", nothing of the folder's review is shown.
  state: FolderState;
  keptAside: number;
  destinations: NamedItem[];
  pending: PendingItem[];
};

export type BatchItemResult = {
  operationId: string;
  filename: string;
  status: "applied" | "already_applied" | "failed";
  code: string | null;
  message: string;
};

// The back end allows this many open folders at once.
export const MAX_OPEN_FOLDERS = 8;

// The pairing service's state as the three service commands report it.
export type PairingStatus = {
  running: boolean;
  bindAddress: string | null;
  port: number | null;
  fingerprint: string;
  loopbackOnly: boolean;
  suggestedAddress: string | null;
};

// A phone paired with this computer; `revokedAt` is null while it is not removed.
export type PairedDeviceView = {
  deviceId: string;
  name: string;
  pairedAt: number;
  expiresAt: number;
  revokedAt: number | null;
  folders: string[];
};

// A one-time invitation: `payloadJson` is the text the QR code carries.
export type PairingInvitation = {
  payloadJson: string;
  endpoint: string;
  fingerprint: string;
  expiresAt: string;
  expiresAtUnix: number;
  folders: NamedItem[];
  loopbackOnly: boolean;
};

export type OperationKind = "trash" | "move" | "none";
export type OperationState = "pending" | "approved" | "in_flight" | "applied" | "needs_attention";

// One change of the history list, newest first; `id` is the key that undo and reconcile take.
export type OperationEntry = {
  id: string;
  operationId: string;
  filename: string;
  kind: OperationKind;
  destination: string | null;
  origin: "phone" | "desktop";
  state: OperationState;
  undone: boolean;
  folderName: string | null;
  detail: string | null;
  trashLocation: string | null;
  canUndo: boolean;
  canReconcile: boolean;
  createdAt: number;
  completedAt: number | null;
};

// The folder an entry's change was made in: its id is the journal id, the folder's id, ":" and the
// operation's id. Null for an id of another form.
export function entryFolderId(entry: Pick<OperationEntry, "id">): string | null {
  const colon = entry.id.indexOf(":");
  return colon > 0 ? entry.id.slice(0, colon) : null;
}

// What became of an undo or a reconciliation: a snake_case status and one sentence for a person.
export type ActionOutcome = { status: string; message: string };
