// Records of the history commands for tests, shaped as the back end writes them.
import type { OperationEntry } from "../records";

// An entry of `list_operations` as the back end writes it: by default a photo moved to Trash from
// this computer, applied, its folder open, and undoable.
export function operationEntry(id: string, changes: Partial<OperationEntry> = {}): OperationEntry {
  return {
    id: "source-1:" + id,
    operationId: "desktop-" + id,
    filename: id + ".jpg",
    kind: "trash",
    destination: null,
    origin: "desktop",
    state: "applied",
    undone: false,
    folderName: "Holidays",
    detail: null,
    trashLocation: "/home/me/.local/share/brisvale/trash/" + id + ".jpg",
    canUndo: true,
    canReconcile: false,
    createdAt: 1_765_000_000,
    completedAt: 1_765_000_002,
    ...changes,
  };
}
