// The page's list of open folders and the selected one, and how each folder action changes them.
import type { FolderView } from "../records";

export type Library = { folders: FolderView[]; selectedId: string | null };

export const EMPTY_LIBRARY: Library = { folders: [], selectedId: null };

export function restored(folders: FolderView[]): Library {
  return { folders, selectedId: folders[0]?.id ?? null };
}

// A chosen folder is selected. The back end answers with the current listing of a folder that is
// already open, so that folder's card is replaced instead of a second card being added.
export function chosen(library: Library, view: FolderView): Library {
  const at = library.folders.findIndex((folder) => folder.id === view.id);
  const folders =
    at === -1 ? [...library.folders, view] : library.folders.map((folder, i) => (i === at ? view : folder));
  return { folders, selectedId: view.id };
}

export function rescanned(library: Library, view: FolderView): Library {
  return { ...library, folders: library.folders.map((folder) => (folder.id === view.id ? view : folder)) };
}

// After a failed rescan the folder stays listed, but its photos are gone from the page.
export function rescanFailed(library: Library, id: string): Library {
  return {
    ...library,
    folders: library.folders.map((folder) => (folder.id === id ? { ...folder, images: [] } : folder)),
  };
}

// The first other folder in list order takes over the selection.
export function removed(library: Library, id: string): Library {
  const folders = library.folders.filter((folder) => folder.id !== id);
  const selectedId = library.selectedId === id ? (folders[0]?.id ?? null) : library.selectedId;
  return { folders, selectedId };
}

// The folder's decisions kept aside were dropped.
export function asideDropped(library: Library, id: string): Library {
  return {
    ...library,
    folders: library.folders.map((folder) => (folder.id === id ? { ...folder, keptAside: 0 } : folder)),
  };
}
