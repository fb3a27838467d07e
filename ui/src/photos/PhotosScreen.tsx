// The Photos screen: folder cards, the selected folder's subfolders, notes and preview grid, the
// new-folder and remove dialogs, and the inspector.
import { useEffect, useRef, useState } from "preact/hooks";
import { ConfirmDialog } from "../frame/ConfirmDialog";
import { IconButton } from "../frame/IconButton";
import { FolderIcon, FolderPlusIcon, RefreshIcon, TrashIcon } from "../icons";
import type { FolderView, ImageEntry, WaitingFolder } from "../records";
import { offersNewReview, stateText } from "./folderState";
import { invoke } from "../shell/bridge";
import { useTexts } from "../texts/context";
import { Inspector } from "./Inspector";
import { NewFolderDialog } from "./NewFolderDialog";
import { PreviewTile } from "./PreviewTile";

export const GRID_PAGE = 48;

export type PhotosProps = {
  shell: boolean;
  folders: FolderView[];
  // Remembered folders that are not open or not in place, with what is true of each.
  waiting: WaitingFolder[];
  selected: FolderView | null;
  busy: boolean;
  visibleCount: number;
  inspected: ImageEntry | null;
  onChoose: () => void;
  onRescan: () => void;
  onRemove: (folderId: string) => Promise<void>;
  onStartNewReview: (folderId: string) => Promise<void>;
  onCheckAgain: (folderId: string) => Promise<void>;
  onDropKeptAside: (folderId: string) => Promise<void>;
  onSelect: (id: string) => void;
  onShowMore: () => void;
  onInspect: (image: ImageEntry | null) => void;
  onOpenSettingsFailed: (failure: unknown) => void;
};

export function PhotosScreen(props: PhotosProps) {
  const { t } = useTexts();
  const { shell, folders, busy } = props;

  if (!shell) {
    return (
      <>
        <p class="notice">{t("browser.photos")}</p>
        <EmptyState shell={false} busy={busy} onChoose={props.onChoose} />
      </>
    );
  }
  return (
    <>
      {folders.length === 0 ? <EmptyState shell busy={busy} onChoose={props.onChoose} /> : <FolderScreen {...props} />}
      <WaitingFolders {...props} />
    </>
  );
}

// Each remembered folder that is not open, with what is true of it and what can be done: check
// again, start a new review where another drive is at its place, or remove it. An open folder
// that is not available says so on its own card.
function WaitingFolders({ folders, waiting, busy, onStartNewReview, onCheckAgain, onRemove }: PhotosProps) {
  const { t } = useTexts();
  const [removing, setRemoving] = useState<WaitingFolder | null>(null);
  const closed = waiting.filter((folder) => !folders.some((open) => open.id === folder.id));
  if (closed.length === 0) return null;
  return (
    <section class="waiting-folders" aria-label={t("photos.waitingLabel")}>
      <h2>{t("photos.waitingLabel")}</h2>
      {closed.map((folder) => (
        <div class="card" key={folder.id}>
          <h3 class="folder-name" title={folder.name}>
            {folder.name}
          </h3>
          <p>{t(stateText(folder.state, folder))}</p>
          <div class="card-row">
            <button type="button" class="button tonal" disabled={busy} onClick={() => void onCheckAgain(folder.id)}>
              {t("photos.checkAgain")}
            </button>
            {offersNewReview(folder.state, folder) && (
              <button type="button" class="button tonal" disabled={busy} onClick={() => void onStartNewReview(folder.id)}>
                {t("photos.startNewReview")}
              </button>
            )}
            <button type="button" class="button tonal" disabled={busy} onClick={() => setRemoving(folder)}>
              {t("photos.removeFolder")}
            </button>
          </div>
        </div>
      ))}
      {removing && (
        <ConfirmDialog
          title={t("photos.removeTitle", { name: removing.name })}
          message={t("photos.removeMessage")}
          confirmLabel={t("photos.removeFolder")}
          onConfirm={() => onRemove(removing.id)}
          onClose={() => setRemoving(null)}
          returnFocus={() => document.querySelector<HTMLElement>("main h1")}
        />
      )}
    </section>
  );
}

function FolderScreen(props: PhotosProps) {
  const { selected } = props;
  const { details, checkBlocked, created } = useFolderDetails(selected?.id ?? null);
  return (
    <>
      <FolderCards {...props} onCreated={created} />
      {selected && (
        <SelectedFolder {...props} folder={selected} details={details} onCheckBlocked={checkBlocked} />
      )}
    </>
  );
}

function EmptyState({ shell, busy, onChoose }: { shell: boolean; busy: boolean; onChoose: () => void }) {
  const { t } = useTexts();
  return (
    <section class="empty-state">
      <img src="/logo-symbol.png" alt="" width={96} height={96} />
      <h2>{t("photos.emptyTitle")}</h2>
      <p>{t("photos.emptyBody")}</p>
      <button type="button" class="button primary" disabled={busy || !shell} onClick={onChoose}>
        {busy ? t("common.working") : t("common.chooseFolder")}
      </button>
    </section>
  );
}

function FolderCards(props: PhotosProps & { onCreated: (id: string, subfolders: string[], name: string) => void }) {
  const { t } = useTexts();
  // The dialog keeps the folder it was opened for, so its texts stay put while the list changes.
  const [dialog, setDialog] = useState<{ kind: "remove" | "new"; folder: FolderView } | null>(null);
  const cards = useRef<HTMLDivElement>(null);
  const { selected, busy } = props;
  return (
    <div class="folder-cards" role="group" aria-label={t("photos.listLabel")} ref={cards}>
      {props.folders.map((folder) => {
        const isSelected = folder.id === selected?.id;
        const away = props.waiting.some((entry) => entry.id === folder.id);
        return (
          <div class={isSelected ? "folder-card selected" : "folder-card"} key={folder.id}>
            <button
              type="button"
              class="folder-toggle"
              aria-pressed={isSelected}
              disabled={busy}
              onClick={() => props.onSelect(folder.id)}
            >
              <FolderIcon />
              <span class="folder-text">
                <span class="folder-name" title={folder.name}>
                  {folder.name}
                </span>
                <span class="folder-count">
                  {away ? t("photos.notAvailable") : t("photos.count", { count: folder.images.length })}
                </span>
              </span>
            </button>
            {isSelected && (
              <span class="card-actions">
                <IconButton label={t("photos.newFolder")} disabled={busy || !props.shell} onClick={() => setDialog({ kind: "new", folder })}>
                  <FolderPlusIcon />
                </IconButton>
                <IconButton label={t("photos.checkAgain")} disabled={busy} onClick={props.onRescan}>
                  <RefreshIcon />
                </IconButton>
                <IconButton label={t("photos.removeFolder")} danger disabled={busy} onClick={() => setDialog({ kind: "remove", folder })}>
                  <TrashIcon />
                </IconButton>
              </span>
            )}
          </div>
        );
      })}
      {dialog?.kind === "remove" && (
        <ConfirmDialog
          title={t("photos.removeTitle", { name: dialog.folder.name })}
          message={t("photos.removeMessage")}
          confirmLabel={t("photos.removeFolder")}
          onConfirm={() => props.onRemove(dialog.folder.id)}
          onClose={() => setDialog(null)}
          // The folder that took over the selection, or the screen's title when none is left.
          returnFocus={() => {
            const card = cards.current?.querySelector<HTMLElement>('.folder-toggle[aria-pressed="true"]');
            return card?.isConnected ? card : document.querySelector<HTMLElement>("main h1");
          }}
        />
      )}
      {dialog?.kind === "new" && (
        <NewFolderDialog
          folderId={dialog.folder.id}
          folderName={dialog.folder.name}
          onClose={() => setDialog(null)}
          onCreated={(subfolders, name) => {
            setDialog(null);
            props.onCreated(dialog.folder.id, subfolders, name);
          }}
        />
      )}
    </div>
  );
}

// What the page knows of the selected folder besides its listing. Every change of selection
// starts afresh; an answer for a folder that is no longer selected is dropped.
type FolderDetails = { subfolders: string[]; created: string | null; blocked: boolean };
const NO_DETAILS: FolderDetails = { subfolders: [], created: null, blocked: false };

function useFolderDetails(folderId: string | null) {
  const [state, setState] = useState<FolderDetails & { id: string | null }>({ ...NO_DETAILS, id: null });
  const current = useRef(folderId);
  current.current = folderId;

  const update = (id: string, change: Partial<FolderDetails>) => {
    if (current.current !== id) return;
    setState((d) => (d.id === id ? { ...d, ...change } : { ...NO_DETAILS, ...change, id }));
  };
  const checkBlocked = (id: string) =>
    invoke<boolean>("disk_access_blocked", { folderId: id }).then(
      (answer) => update(id, { blocked: answer === true }),
      () => undefined,
    );

  const details: FolderDetails = state.id === folderId ? state : NO_DETAILS;

  useEffect(() => {
    setState({ ...NO_DETAILS, id: folderId });
    if (folderId === null) return;
    invoke<string[]>("list_subfolders", { folderId }).then(
      (names) => update(folderId, { subfolders: names }),
      () => update(folderId, { subfolders: [] }),
    );
    checkBlocked(folderId);
  }, [folderId]);

  useEffect(() => {
    if (!details.blocked || folderId === null) return;
    const onFocus = () => checkBlocked(folderId);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [details.blocked, folderId]);

  return {
    details,
    checkBlocked: () => folderId !== null && checkBlocked(folderId),
    created: (id: string, subfolders: string[], name: string) => update(id, { subfolders, created: name }),
  };
}

// What is true of a selected folder that is not available, with its steps: nothing of what it
// listed before is shown, since that is not what its path holds now.
function UnavailableFolder({ folder, entry, busy, onCheckAgain, onStartNewReview }: PhotosProps & {
  folder: FolderView;
  entry: WaitingFolder;
}) {
  const { t } = useTexts();
  return (
    <section class="folder-photos" aria-label={t("photos.inFolder", { name: folder.name })}>
      <div class="card folder-state" role="status">
        <p>{t(stateText(entry.state, entry))}</p>
        <div class="card-row">
          <button type="button" class="button tonal" disabled={busy} onClick={() => void onCheckAgain(folder.id)}>
            {t("photos.checkAgain")}
          </button>
          {offersNewReview(entry.state, entry) && (
            <button type="button" class="button tonal" disabled={busy} onClick={() => void onStartNewReview(folder.id)}>
              {t("photos.startNewReview")}
            </button>
          )}
        </div>
      </div>
    </section>
  );
}

// The decisions of the folder kept aside because their photos are not here as reviewed: they come
// back with their photos, or can be dropped.
function KeptAside({ folder, busy, onCheckAgain, onDropKeptAside }: PhotosProps & { folder: FolderView }) {
  const { t } = useTexts();
  const [dropping, setDropping] = useState(false);
  return (
    <div class="card kept-aside" role="status">
      <p>{t("photos.keptAside", { count: folder.keptAside })}</p>
      <div class="card-row">
        <button type="button" class="button tonal" disabled={busy} onClick={() => void onCheckAgain(folder.id)}>
          {t("photos.checkAgain")}
        </button>
        <button type="button" class="button tonal" disabled={busy} onClick={() => setDropping(true)}>
          {t("photos.dropKeptAside")}
        </button>
      </div>
      {dropping && (
        <ConfirmDialog
          title={t("photos.dropKeptTitle", { count: folder.keptAside })}
          message={t("photos.dropKeptMessage")}
          confirmLabel={t("photos.dropKeptAside")}
          onConfirm={() => onDropKeptAside(folder.id)}
          onClose={() => setDropping(false)}
          returnFocus={() => document.querySelector<HTMLElement>("main h1")}
        />
      )}
    </div>
  );
}

function SelectedFolder(props: PhotosProps & { folder: FolderView; details: FolderDetails; onCheckBlocked: () => void }) {
  const { t, formatNumber } = useTexts();
  const { folder, visibleCount, details } = props;
  const { subfolders, created, blocked } = details;
  const unavailable = props.waiting.find((entry) => entry.id === folder.id);
  if (unavailable) return <UnavailableFolder {...props} entry={unavailable} />;

  const shown = folder.images.slice(0, visibleCount);
  const remaining = folder.images.length - shown.length;
  let notes = t("photos.neverChanged");
  if (folder.skipped > 0) notes += " " + t("photos.skipped");
  if (folder.truncated) notes += " " + t("photos.truncated", { count: formatNumber(folder.images.length) });

  return (
    <section class="folder-photos" aria-label={t("photos.inFolder", { name: folder.name })}>
      {created !== null && (
        <p class="note" role="status">
          {t("photos.created", { name: created })}
        </p>
      )}
      {blocked && (
        <div class="card disk-access">
          <h2>{t("photos.diskAccessTitle")}</h2>
          <p>{t("photos.diskAccessBody")}</p>
          <div class="card-row">
            <button
              type="button"
              class="button primary"
              onClick={() => invoke("open_disk_access_settings").catch(props.onOpenSettingsFailed)}
            >
              {t("photos.diskAccessOpen")}
            </button>
            <button type="button" class="button tonal" onClick={props.onCheckBlocked}>
              {t("photos.checkAgain")}
            </button>
          </div>
        </div>
      )}
      <div class="subfolders">
        <span class="subfolders-label">{t("photos.foldersInside")}</span>
        {subfolders.length === 0 ? (
          <span class="muted">{t("photos.noFoldersInside")}</span>
        ) : (
          <ul class="chips">
            {subfolders.map((name) => (
              <li class="chip" key={name}>
                {name}
              </li>
            ))}
          </ul>
        )}
      </div>
      {folder.keptAside > 0 && <KeptAside {...props} />}
      <p class="folder-notes">{notes}</p>
      {folder.images.length === 0 ? (
        <p class="empty-note">{t("photos.none")}</p>
      ) : (
        <>
          <div class="grid">
            {shown.map((image) => (
              <PreviewTile key={image.id} folderId={folder.id} image={image} onInspect={() => props.onInspect(image)} />
            ))}
          </div>
          {remaining > 0 && (
            <button type="button" class="button tonal more" onClick={props.onShowMore}>
              {t("photos.more", { count: remaining })}
            </button>
          )}
        </>
      )}
      {props.inspected && (
        <Inspector
          key={props.inspected.id}
          folderId={folder.id}
          image={props.inspected}
          onClose={() => props.onInspect(null)}
        />
      )}
    </section>
  );
}
