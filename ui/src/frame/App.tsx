// The page frame: rail, heading, page error and the current screen, with the state that outlives
// a screen (folders, selection, counts, language).
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { PhoneScreen } from "../phone/PhoneScreen";
import { HistoryScreen } from "../history/HistoryScreen";
import { InfoScreen } from "../info/InfoScreen";
import { GRID_PAGE, PhotosScreen } from "../photos/PhotosScreen";
import {
  asideDropped,
  chosen,
  EMPTY_LIBRARY,
  removed,
  rescanFailed,
  rescanned,
  restored,
  type Library,
} from "../photos/library";
import { ScrollRootContext } from "../photos/useLazyVisible";
import {
  entryFolderId,
  MAX_OPEN_FOLDERS,
  type FolderView,
  type ImageEntry,
  type OperationEntry,
  type WaitingFolder,
} from "../records";
import { ReviewScreen } from "../review/ReviewScreen";
import { invoke } from "../shell/bridge";
import { makeTexts, TextsContext, useTexts } from "../texts/context";
import {
  browserLanguages,
  readPreference,
  resolveLanguage,
  writePreference,
  type LanguagePreference,
} from "../texts/language";
import { ErrorLine } from "./ErrorLine";
import { Rail } from "./Rail";
import { screenError, type ScreenError } from "./screenError";
import type { Screen } from "./screens";
import { useReviewCount } from "./useReviewCount";

export function App({ shell }: { shell: boolean }) {
  const [preference, setPreference] = useState<LanguagePreference>(() => readPreference());
  const language = resolveLanguage(preference, browserLanguages());
  const texts = useMemo(() => makeTexts(language), [language]);
  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);

  const [screen, setScreen] = useState<Screen>("photos");
  const [library, setLibrary] = useState<Library>(EMPTY_LIBRARY);
  // Remembered folders that are not open or not in place; the back end is asked again after every
  // folder action and on the way to the Photos screen.
  const [waiting, setWaiting] = useState<WaitingFolder[]>([]);
  const [inspected, setInspected] = useState<ImageEntry | null>(null);
  const [busy, setBusy] = useState(false);
  const [pageError, setPageError] = useState<ScreenError | null>(null);
  const [visibleCount, setVisibleCount] = useState(GRID_PAGE);
  // The Phone screen reports the number of paired phones; until it has been opened it is 0.
  const [phoneCount, setPhoneCount] = useState(0);
  const scrollRoot = useRef<HTMLElement>(null);

  const folderIds = library.folders.map((f) => f.id);
  const review = useReviewCount(shell, folderIds);
  const selected = library.folders.find((f) => f.id === library.selectedId) ?? null;

  const loadWaiting = () => invoke<WaitingFolder[]>("list_waiting_folders").then(setWaiting, () => undefined);

  useEffect(() => {
    if (!shell) return;
    void loadWaiting();
    invoke<FolderView[]>("list_folders").then(
      (folders) => setLibrary(restored(folders)),
      (failure: unknown) => {
        setLibrary(EMPTY_LIBRARY);
        setPageError(screenError("photos.errRestore", failure));
      },
    );
  }, []);

  // A failed step on one folder says so on the error line, with the back end's sentence, whatever
  // the cause: a full disk or a store that cannot be written fails a step just as a drive that is
  // away does. The folder's card, read again after every step, says what is true of the folder
  // and offers its steps.
  const failedOn = (failure: unknown) => setPageError(screenError("photos.errStep", failure));

  const folderAction = async (action: () => Promise<void>) => {
    setBusy(true);
    setPageError(null);
    setInspected(null);
    try {
      await action();
    } finally {
      setBusy(false);
    }
    await loadWaiting();
  };

  // A folder opened again by one of its steps replaces its card, or gets one.
  const opened = (view: FolderView) => {
    setLibrary((lib) => chosen(lib, view));
    setVisibleCount(GRID_PAGE);
  };

  // Drops the pending review of a folder whose place another drive took, and opens that drive as
  // a new review.
  const startNewReview = (id: string) =>
    folderAction(async () => {
      try {
        opened(await invoke<FolderView>("start_new_review", { folderId: id }));
      } catch (failure) {
        failedOn(failure);
      }
    });

  // "Check again" for a folder that is not available: an open one is read again, one that is not
  // is opened from its remembered place. Nothing is dropped.
  const checkAgain = (id: string) =>
    folderAction(async () => {
      try {
        opened(await invoke<FolderView>("check_folder_again", { folderId: id }));
      } catch (failure) {
        if (library.folders.some((folder) => folder.id === id)) setLibrary((lib) => rescanFailed(lib, id));
        failedOn(failure);
      }
    });

  // Drops the decisions kept aside for photos that are not here; the folder's review stays.
  const dropKeptAside = (id: string) =>
    folderAction(async () => {
      try {
        await invoke("drop_kept_decisions", { folderId: id });
        setLibrary((lib) => asideDropped(lib, id));
      } catch (failure) {
        setPageError(screenError("photos.errOpen", failure));
      }
    });

  const choose = () =>
    folderAction(async () => {
      try {
        const answer = await invoke<FolderView | null>("choose_folder");
        if (answer === null) return;
        opened(answer);
      } catch (failure) {
        setPageError(screenError("photos.errChoose", failure));
        // The back end may have opened the folder before the step that failed.
        await invoke<FolderView[]>("list_folders").then(
          (folders) =>
            setLibrary((lib) => ({
              folders,
              selectedId: folders.some((f) => f.id === lib.selectedId) ? lib.selectedId : (folders[0]?.id ?? null),
            })),
          () => undefined,
        );
      }
    });

  const rescan = () => {
    const id = library.selectedId;
    if (id === null) return;
    return folderAction(async () => {
      try {
        const view = await invoke<FolderView>("rescan_folder", { folderId: id });
        setLibrary((lib) => rescanned(lib, view));
        setVisibleCount(GRID_PAGE);
      } catch (failure) {
        setLibrary((lib) => rescanFailed(lib, id));
        failedOn(failure);
      }
    });
  };

  // After a batch or an Undo has moved or trashed photos, the folder is read again without the
  // busy flag or the page error: the screen shows how the change went, and a failure here leaves
  // the listing as it was ("Check again" still reads it anew).
  const refreshListing = (id: string) =>
    invoke<FolderView>("rescan_folder", { folderId: id }).then(
      (view) => setLibrary((lib) => rescanned(lib, view)),
      () => undefined,
    );

  // A change undone from the History: its folder, named by the entry's id, is read again if it is
  // open. An entry whose id names no folder falls back to every open folder of its folder name
  // (all of them when it names none).
  const refreshAfterUndo = (entry: OperationEntry) => {
    const folderId = entryFolderId(entry);
    for (const folder of library.folders) {
      const undoneHere =
        folderId !== null ? folder.id === folderId : entry.folderName === null || folder.name === entry.folderName;
      if (undoneHere) void refreshListing(folder.id);
    }
  };

  const remove = (id: string) =>
    folderAction(async () => {
      try {
        await invoke("revoke_folder", { folderId: id });
        setLibrary((lib) => removed(lib, id));
        setVisibleCount(GRID_PAGE);
      } catch (failure) {
        setPageError(screenError("photos.errOpen", failure));
      }
    });

  const select = (id: string) => {
    setInspected(null);
    setVisibleCount(GRID_PAGE);
    setLibrary((lib) => ({ ...lib, selectedId: id }));
  };

  const navigate = (next: Screen) => {
    setInspected(null);
    setScreen(next);
    // The Review screen may have found a folder's drive away since the list was last asked for.
    if (next === "photos" && shell) void loadWaiting();
  };

  const chooseLanguage = (choice: LanguagePreference) => {
    setPreference(choice);
    writePreference(choice);
  };

  const showAdd = screen === "photos" && shell && library.folders.length > 0;

  return (
    <TextsContext.Provider value={texts}>
      <div class="frame">
        <Rail
          current={screen}
          reviewCount={review.count}
          phoneCount={phoneCount}
          preference={preference}
          onNavigate={navigate}
          onChooseLanguage={chooseLanguage}
        />
        <main class="main" ref={scrollRoot}>
          <div class="content">
            <Heading screen={screen}>
              {showAdd && (
                <button
                  type="button"
                  class="button primary"
                  disabled={busy || library.folders.length >= MAX_OPEN_FOLDERS}
                  onClick={choose}
                >
                  {busy ? texts.t("common.working") : texts.t("photos.add")}
                </button>
              )}
            </Heading>
            <ErrorLine error={pageError} />
            <ScrollRootContext.Provider value={scrollRoot}>
              {screen === "photos" && (
                <PhotosScreen
                  shell={shell}
                  folders={library.folders}
                  waiting={waiting}
                  selected={selected}
                  busy={busy}
                  visibleCount={visibleCount}
                  inspected={inspected}
                  onChoose={choose}
                  onRescan={rescan}
                  onRemove={remove}
                  onStartNewReview={startNewReview}
                  onCheckAgain={checkAgain}
                  onDropKeptAside={dropKeptAside}
                  onSelect={select}
                  onShowMore={() => setVisibleCount((n) => n + GRID_PAGE)}
                  onInspect={setInspected}
                  onOpenSettingsFailed={(failure) => setPageError(screenError("photos.errSettings", failure))}
                />
              )}
              {screen === "review" && (
                <ReviewScreen
                  shell={shell}
                  folders={library.folders.map(({ id, name }) => ({ id, name }))}
                  onOverview={review.report}
                  onNavigate={navigate}
                  onApplied={refreshListing}
                />
              )}
              {screen === "phone" && (
                <PhoneScreen
                  shell={shell}
                  folders={library.folders.map(({ id, name }) => ({ id, name }))}
                  onPhoneCount={setPhoneCount}
                  onNavigate={navigate}
                />
              )}
              {screen === "history" && (
                <HistoryScreen shell={shell} pageError={pageError} onUndone={refreshAfterUndo} />
              )}
              {screen === "info" && (
                <InfoScreen
                  shell={shell}
                  onOpenTrashFailed={(failure) => setPageError(screenError("history.errOpenTrash", failure))}
                />
              )}
            </ScrollRootContext.Provider>
          </div>
        </main>
      </div>
    </TextsContext.Provider>
  );
}

// The screen's title and subtitle. After every change of screen (not the first render) the
// keyboard focus moves to the title, in the render that shows the screen, so that a key pressed
// next acts from there.
function Heading({ screen, children }: { screen: Screen; children?: ComponentChildren }) {
  const { t } = useTexts();
  const title = useRef<HTMLHeadingElement>(null);
  const first = useRef(true);
  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    title.current?.focus();
  }, [screen]);
  return (
    <header class="heading">
      <div>
        <h1 tabIndex={-1} ref={title}>
          {t(`title.${screen}`)}
        </h1>
        <p class="subtitle">{t(`sub.${screen}`)}</p>
      </div>
      {children}
    </header>
  );
}
