// The records the back end's commands answer with, as the page reads them.

export type ImageEntry = { id: string; filename: string };

export type FolderView = {
  id: string;
  name: string;
  images: ImageEntry[];
  skipped: number;
  truncated: boolean;
};

export type NamedItem = { id: string; name: string };

export type ImagePreview = { dataUrl: string; width: number; height: number };

export type PendingAction = "keep" | "skip" | "delete";

export type PendingItem = {
  imageId: string;
  filename: string;
  action: PendingAction;
  destination: string | null;
  applicable: boolean;
};

export type SessionOverview = {
  sessionId: string;
  folderId: string;
  folderName: string;
  revision: number;
  imageCount: number;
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
