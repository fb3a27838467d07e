// The Review screen: one open folder at a time, its choices waiting for review, taking one back,
// and applying all of them after an explicit confirmation.
import { useEffect, useRef, useState } from "preact/hooks";
import { ErrorLine } from "../frame/ErrorLine";
import { screenError, type ScreenError } from "../frame/screenError";
import { useAnswerOrder } from "../frame/useAnswerOrder";
import type { Screen } from "../frame/screens";
import type { BatchItemResult, NamedItem, PendingItem, SessionOverview } from "../records";
import { invoke } from "../shell/bridge";
import { useTexts } from "../texts/context";
import { choicesToReview } from "./choices";

export const REVIEW_POLL_MS = 4000;

type Props = {
  shell: boolean;
  folders: NamedItem[];
  onOverview: (overview: SessionOverview) => void;
  onNavigate: (screen: Screen) => void;
};

export function ReviewScreen(props: Props) {
  const { t } = useTexts();
  if (!props.shell) return <p class="notice">{t("browser.review")}</p>;
  return <ReviewBody {...props} />;
}

function ReviewBody({ folders, onOverview, onNavigate }: Props) {
  const { t } = useTexts();
  const [chosen, setChosen] = useState<string | null>(null);
  const [overview, setOverview] = useState<SessionOverview | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [results, setResults] = useState<BatchItemResult[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ScreenError | null>(null);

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

  const discard = async (item: PendingItem) => {
    const folderId = shownId;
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
      setConfirming(false);
      await load();
    } catch (failure) {
      if (!order.live()) return;
      setError(screenError("session.errApply", failure));
      setConfirming(false);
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
          onDiscard={discard}
          onOpenConfirm={() => setConfirming(true)}
          onCloseConfirm={() => setConfirming(false)}
          onApply={apply}
          onNavigate={onNavigate}
        />
      )}
      {results.length > 0 && <Results results={results} />}
    </>
  );
}

type OverviewProps = {
  overview: SessionOverview;
  busy: boolean;
  confirming: boolean;
  onRefresh: () => void;
  onDiscard: (item: PendingItem) => void;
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

function Overview(props: OverviewProps) {
  const { t } = useTexts();
  const { overview, busy, confirming } = props;
  const choices = choicesToReview(overview.pending);
  const trashCount = choices.filter((item) => item.action === "delete").length;
  const leftAlone = overview.pending.some((item) => !item.applicable || item.action === "skip");

  let applyLabel = t("session.apply", { count: choices.length });
  if (trashCount > 0) applyLabel += " " + t("session.applyTrash", { count: trashCount });
  applyLabel += "…";

  return (
    <>
      <section class="card" aria-label={t("session.for", { name: overview.folderName })}>
        <div class="card-head">
          <div>
            <h2>{overview.folderName}</h2>
            <p class="muted">
              {t("photos.count", { count: overview.imageCount })} · {t("session.choices", { count: choices.length })}
            </p>
          </div>
          <button type="button" class="button tonal" disabled={busy} onClick={props.onRefresh}>
            {t("common.refresh")}
          </button>
        </div>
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
      </section>
      <section class="card" aria-label={t("session.reviewLabel")}>
        <h2>{t("title.review")}</h2>
        <p class="muted">{t("session.reviewIntro")}</p>
        {choices.length === 0 ? (
          <div class="empty-note">
            <p>{t("session.noChoices")}</p>
            <button type="button" class="button tonal" onClick={() => props.onNavigate("phone")}>
              {t("title.phone")}
            </button>
          </div>
        ) : (
          <>
            <ul class="rows">
              {choices.map((item) => (
                <li class="row" key={item.imageId}>
                  <span class="row-text">
                    <span class="row-name" title={item.filename}>
                      {item.filename}
                    </span>
                    <span class="muted">{actionLine(t, item)}</span>
                  </span>
                  <button type="button" class="button text danger-text" disabled={busy} onClick={() => props.onDiscard(item)}>
                    {t("session.removeChoice")}
                  </button>
                </li>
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
                  <button type="button" class="button text" disabled={busy} onClick={props.onCloseConfirm}>
                    {t("session.keepReviewing")}
                  </button>
                </div>
              </div>
            ) : (
              <button type="button" class="button primary" disabled={busy} onClick={props.onOpenConfirm}>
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

function Results({ results }: { results: BatchItemResult[] }) {
  const { t } = useTexts();
  return (
    <section class="card" aria-labelledby="results-heading">
      <h2 id="results-heading">{t("session.results")}</h2>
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
