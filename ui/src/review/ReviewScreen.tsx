// The Review screen: one open folder at a time, its choices waiting for review, taking one back,
// and applying all of them after an explicit confirmation.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { RefObject } from "preact";
import { ErrorLine } from "../frame/ErrorLine";
import { screenError, type ScreenError } from "../frame/screenError";
import { useAnswerOrder } from "../frame/useAnswerOrder";
import type { Screen } from "../frame/screens";
import type { BatchItemResult, NamedItem, PendingItem, SessionOverview } from "../records";
import { invoke } from "../shell/bridge";
import { useTexts } from "../texts/context";
import { stateText } from "../photos/folderState";
import { choicesToReview } from "./choices";

export const REVIEW_POLL_MS = 4000;

type Props = {
  shell: boolean;
  folders: NamedItem[];
  onOverview: (overview: SessionOverview) => void;
  onNavigate: (screen: Screen) => void;
  // A batch changed files of this folder: its listing is out of date.
  onApplied: (folderId: string) => void;
};

// Where the keyboard focus goes once the control that held it has gone: the row that took the
// removed one's place, the results of an apply, the apply button, or the confirmation box.
type Landing = { to: "row"; index: number } | { to: "results" } | { to: "apply" } | { to: "confirm" };

// Whether a batch moved or trashed anything, now or in an earlier run whose answer was lost.
function changedFiles(results: BatchItemResult[]): boolean {
  return results.some((result) => result.status !== "failed");
}

export function ReviewScreen(props: Props) {
  const { t } = useTexts();
  if (!props.shell) return <p class="notice">{t("browser.review")}</p>;
  return <ReviewBody {...props} />;
}

function ReviewBody({ folders, onOverview, onNavigate, onApplied }: Props) {
  const { t } = useTexts();
  const [chosen, setChosen] = useState<string | null>(null);
  const [overview, setOverview] = useState<SessionOverview | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [results, setResults] = useState<BatchItemResult[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ScreenError | null>(null);
  const [landing, setLanding] = useState<Landing | null>(null);
  const reviewCard = useRef<HTMLElement>(null);
  const resultsHeading = useRef<HTMLHeadingElement>(null);

  const shownId = folders.some((f) => f.id === chosen) ? chosen : (folders[0]?.id ?? null);
  const shownRef = useRef(shownId);
  shownRef.current = shownId;
  const reportRef = useRef(onOverview);
  reportRef.current = onOverview;

  // Besides the order of answers, one for a folder that is no longer shown is dropped.
  const order = useAnswerOrder();

  const load = () => {
    const folderId = shownRef.current;
    if (folderId === null) {
      setOverview(null);
      return Promise.resolve();
    }
    const seq = order.ask();
    return invoke<SessionOverview>("session_overview", { folderId }).then(
      (answer) => {
        if (shownRef.current !== folderId || !order.accept(seq)) return;
        setOverview(answer);
        reportRef.current(answer);
      },
      (failure: unknown) => {
        if (!order.live() || shownRef.current !== folderId) return;
        setError(screenError("session.errLoad", failure));
      },
    );
  };

  useEffect(() => {
    // A new folder's overview replaces whatever was shown, however late the old one's answers are.
    order.dropAsked();
    setOverview(null);
    setConfirming(false);
    setResults([]);
    if (shownId === null) return;
    load();
    const timer = setInterval(load, REVIEW_POLL_MS);
    return () => clearInterval(timer);
  }, [shownId]);

  const shownOverview = overview && overview.folderId === shownId ? overview : null;

  // Controls are disabled while busy and cannot take the focus, so it lands once busy has ended.
  useLayoutEffect(() => {
    if (landing === null || busy) return;
    setLanding(null);
    const card = reviewCard.current;
    const heading = card?.querySelector<HTMLElement>("h2") ?? null;
    let target: HTMLElement | null = null;
    if (landing.to === "row") {
      const buttons = card ? Array.from(card.querySelectorAll<HTMLElement>(".rows .row button")) : [];
      target = buttons[Math.min(landing.index, buttons.length - 1)] ?? null;
    } else if (landing.to === "results") {
      target = resultsHeading.current;
    } else if (landing.to === "apply") {
      target = card?.querySelector<HTMLElement>(".apply-open") ?? null;
    } else {
      target = card?.querySelector<HTMLElement>(".keep-reviewing") ?? null;
    }
    (target ?? heading)?.focus();
  }, [landing, busy, shownOverview, results]);

  if (shownId === null) {
    return (
      <>
        <ErrorLine error={error} />
        <section class="empty-state">
          <h2>{t("session.emptyTitle")}</h2>
          <p>{t("session.emptyBody")}</p>
          <button type="button" class="button primary" onClick={() => onNavigate("photos")}>
            {t("common.chooseFolder")}
          </button>
        </section>
      </>
    );
  }

  const choose = (id: string) => {
    setChosen(id);
    setConfirming(false);
    setResults([]);
  };

  const discard = async (item: PendingItem, index: number) => {
    const folderId = shownId;
    setLanding({ to: "row", index });
    setBusy(true);
    setError(null);
    setConfirming(false);
    try {
      await invoke("discard_pending_decision", { folderId, imageId: item.imageId });
      await load();
    } catch (failure) {
      if (order.live()) setError(screenError("session.errDiscard", failure));
    } finally {
      if (order.live()) setBusy(false);
    }
  };

  const apply = async () => {
    if (!shownOverview) return;
    const folderId = shownId;
    setBusy(true);
    setError(null);
    setResults([]);
    try {
      const answer = await invoke<BatchItemResult[]>("confirm_pending_batch", {
        folderId,
        expectedRevision: shownOverview.revision,
      });
      if (!order.live()) return;
      if (shownRef.current === folderId) setResults(answer);
      if (changedFiles(answer)) onApplied(folderId);
      setConfirming(false);
      setLanding({ to: "results" });
      await load();
    } catch (failure) {
      if (!order.live()) return;
      setError(screenError("session.errApply", failure));
      setConfirming(false);
      setLanding({ to: "apply" });
      await load();
    } finally {
      if (order.live()) setBusy(false);
    }
  };

  return (
    <>
      <ErrorLine error={error} />
      {folders.length > 1 && (
        <div class="folder-toggles" role="group" aria-label={t("session.folders")}>
          {folders.map((folder) => (
            <button
              type="button"
              key={folder.id}
              class="chip-toggle"
              aria-pressed={folder.id === shownId}
              onClick={() => choose(folder.id)}
            >
              {folder.name}
            </button>
          ))}
        </div>
      )}
      {shownOverview && (
        <Overview
          overview={shownOverview}
          busy={busy}
          confirming={confirming}
          onRefresh={() => void load()}
          reviewCard={reviewCard}
          onDiscard={discard}
          onOpenConfirm={() => {
            setConfirming(true);
            setLanding({ to: "confirm" });
          }}
          onCloseConfirm={() => {
            setConfirming(false);
            setLanding({ to: "apply" });
          }}
          onApply={apply}
          onNavigate={onNavigate}
        />
      )}
      {/* Present before any results, so that their arrival is announced. */}
      <div class="results-slot" role="status">
        {results.length > 0 && <Results results={results} heading={resultsHeading} />}
      </div>
    </>
  );
}

type OverviewProps = {
  overview: SessionOverview;
  busy: boolean;
  confirming: boolean;
  reviewCard: RefObject<HTMLElement>;
  onRefresh: () => void;
  onDiscard: (item: PendingItem, index: number) => void;
  onOpenConfirm: () => void;
  onCloseConfirm: () => void;
  onApply: () => void;
  onNavigate: (screen: Screen) => void;
};

function actionLine(t: ReturnType<typeof useTexts>["t"], item: PendingItem): string {
  if (item.action === "delete") return t("action.trash");
  if (item.action === "skip") return t("action.skip");
  if (item.destination !== null) return t("action.move", { name: item.destination });
  return t("action.keep");
}

// The subfolders the phone can move photos into.
function Destinations({ overview }: { overview: SessionOverview }) {
  const { t } = useTexts();
  return (
    <>
      <p class="subfolders-label">{t("session.destinations")}</p>
      {overview.destinations.length === 0 ? (
        <p class="muted">{t("session.noDestinations", { name: overview.folderName })}</p>
      ) : (
        <ul class="chips">
          {overview.destinations.map((d) => (
            <li class="chip" key={d.id}>
              {d.name}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function Overview(props: OverviewProps) {
  const { t } = useTexts();
  const { overview, busy, confirming } = props;
  const choices = choicesToReview(overview.pending);
  const trashCount = choices.filter((item) => item.action === "delete").length;
  const leftAlone = overview.pending.some((item) => !item.applicable || item.action === "skip");
  // While the folder's drive is away or another drive is at its place, nothing of what the folder
  // held is shown: its counts and subfolders are those of photos that are not there.
  const inPlace = overview.state === "inPlace";

  let applyLabel = t("session.apply", { count: choices.length });
  if (trashCount > 0) applyLabel += " " + t("session.applyTrash", { count: trashCount });
  applyLabel += "…";

  return (
    <>
      <section class="card" aria-label={t("session.for", { name: overview.folderName })}>
        <div class="card-head">
          <div>
            <h2>{overview.folderName}</h2>
            {inPlace && (
              <p class="muted">
                {t("photos.count", { count: overview.imageCount })} · {t("session.choices", { count: choices.length })}
              </p>
            )}
          </div>
          <button type="button" class="button tonal" disabled={busy} onClick={props.onRefresh}>
            {t("common.refresh")}
          </button>
        </div>
        {inPlace && <Destinations overview={overview} />}
      </section>
      <section class="card" aria-label={t("session.reviewLabel")} ref={props.reviewCard}>
        <h2 tabIndex={-1}>{t("title.review")}</h2>
        {inPlace && <p class="muted">{t("session.reviewIntro")}</p>}
        {overview.state !== "inPlace" ? (
          // Nothing of the review is shown while the folder's drive is away or another drive is at
          // its place: the decisions were made on photos that are not there.
          <div class="empty-note folder-state" role="status">
            <p>{t(stateText(overview.state, { reviewed: true }))}</p>
            <button type="button" class="button tonal" onClick={() => props.onNavigate("photos")}>
              {t("nav.photos")}
            </button>
          </div>
        ) : choices.length === 0 && overview.keptAside > 0 ? (
          <div class="empty-note">
            <p>{t("session.noneHere")}</p>
          </div>
        ) : choices.length === 0 ? (
          <div class="empty-note">
            <p>{t("session.noChoices")}</p>
            <button type="button" class="button tonal" onClick={() => props.onNavigate("phone")}>
              {t("title.phone")}
            </button>
          </div>
        ) : (
          <>
            <ul class="rows">
              {choices.map((item, index) => (
                <ChoiceRow key={item.imageId} item={item} busy={busy} onDiscard={() => props.onDiscard(item, index)} />
              ))}
            </ul>
            {confirming ? (
              <div class="confirm-box" role="group" aria-label={t("session.confirmLabel")}>
                <p class="confirm-title">{t("session.confirmTitle", { count: choices.length })}</p>
                <p class="muted">{t("session.confirmNote")}</p>
                <div class="card-row">
                  <button type="button" class="button primary" disabled={busy} onClick={props.onApply}>
                    {busy ? t("session.applying") : t("session.applyNow")}
                  </button>
                  <button type="button" class="button text keep-reviewing" disabled={busy} onClick={props.onCloseConfirm}>
                    {t("session.keepReviewing")}
                  </button>
                </div>
              </div>
            ) : (
              <button type="button" class="button primary apply-open" disabled={busy} onClick={props.onOpenConfirm}>
                {applyLabel}
              </button>
            )}
          </>
        )}
        {leftAlone && <p class="note">{t("session.leftAlone")}</p>}
      </section>
    </>
  );
}

// One choice waiting for review. Every row's button reads the same; the file name tells them apart.
function ChoiceRow({ item, busy, onDiscard }: { item: PendingItem; busy: boolean; onDiscard: () => void }) {
  const { t } = useTexts();
  const nameId = useId();
  return (
    <li class="row">
      <span class="row-text">
        <span class="row-name" id={nameId} title={item.filename}>
          {item.filename}
        </span>
        <span class="muted">{actionLine(t, item)}</span>
        {item.waiting && <span class="row-waiting">{t("session.waiting")}</span>}
      </span>
      <button type="button" class="button text danger-text" disabled={busy} aria-describedby={nameId} onClick={onDiscard}>
        {t("session.removeChoice")}
      </button>
    </li>
  );
}

function Results({ results, heading }: { results: BatchItemResult[]; heading: RefObject<HTMLHeadingElement> }) {
  const { t } = useTexts();
  return (
    <section class="card" aria-labelledby="results-heading">
      <h2 id="results-heading" tabIndex={-1} ref={heading}>
        {t("session.results")}
      </h2>
      <ul class="rows">
        {results.map((result) => {
          const failed = result.status === "failed";
          const line = failed
            ? t("session.itemFailed")
            : result.status === "already_applied"
              ? t("session.itemAlready")
              : t("session.itemApplied");
          return (
            <li class="row" key={result.operationId}>
              <span class="row-text" title={result.message}>
                <span class="row-name">{result.filename}</span>
                <span class="muted">{line}</span>
              </span>
              <span class={failed ? "pill warning" : "pill done"}>
                {failed ? t("common.needsAttention") : t("common.done")}
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
