// The History screen: the recent changes, newest first, each with its state and, as the back end
// allows, undo or a check of an interrupted change; and where deleted photos go.
import { useEffect, useId, useState } from "preact/hooks";
import { ErrorLine } from "../frame/ErrorLine";
import { screenError, type ScreenError } from "../frame/screenError";
import { useAnswerOrder } from "../frame/useAnswerOrder";
import type { ActionOutcome, OperationEntry } from "../records";
import { invoke } from "../shell/bridge";
import { useTexts } from "../texts/context";
import { entryLine, entryPill, replyLine, showsReaddNote, showsTrashNote } from "./entryText";

export const HISTORY_PAGE = 20;

type Action = "undo_operation" | "reconcile_operation";

type HistoryProps = {
  shell: boolean;
  // The frame's error line, shown above this screen: the screen does not repeat it.
  pageError?: ScreenError | null;
  // An undo put photos back (or moved them again): the listing of that entry's folder is out of date.
  onUndone?: (entry: OperationEntry) => void;
};

export function HistoryScreen({ shell, pageError = null, onUndone }: HistoryProps) {
  const { t } = useTexts();
  if (!shell) return <p class="notice">{t("browser.history")}</p>;
  return <HistoryBody pageError={pageError} onUndone={onUndone} />;
}

function HistoryBody({ pageError, onUndone }: { pageError: ScreenError | null; onUndone?: HistoryProps["onUndone"] }) {
  const { t } = useTexts();
  // Null until a load has answered: before that the history is not known to be empty.
  const [entries, setEntries] = useState<OperationEntry[] | null>(null);
  const [visibleCount, setVisibleCount] = useState(HISTORY_PAGE);
  const [replies, setReplies] = useState<Record<string, ActionOutcome>>({});
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<ScreenError | null>(null);

  const order = useAnswerOrder();

  const load = () => {
    const seq = order.ask();
    return invoke<OperationEntry[]>("list_operations").then(
      (answer) => {
        if (order.accept(seq)) setEntries(answer);
      },
      (failure: unknown) => {
        if (order.live()) setError(screenError("history.errLoad", failure));
      },
    );
  };

  useEffect(() => {
    void load();
  }, []);

  const act = async (command: Action, entry: OperationEntry) => {
    setRunning(entry.id);
    setError(null);
    try {
      const reply = await invoke<ActionOutcome>(command, { operationId: entry.id });
      if (!order.live()) return;
      setReplies((all) => ({ ...all, [entry.id]: reply }));
      if (command === "undo_operation") onUndone?.(entry);
      await load();
    } catch (failure) {
      if (order.live()) setError(screenError("history.errAct", failure));
    } finally {
      if (order.live()) setRunning(null);
    }
  };

  const openTrash = () =>
    invoke("open_trash").catch((failure: unknown) => {
      if (order.live()) setError(screenError("history.errOpenTrash", failure));
    });

  const busy = running !== null;
  const repeated = error !== null && pageError !== null && error.message === pageError.message;
  const list = entries ?? [];
  const shown = list.slice(0, visibleCount);
  const hidden = list.length - shown.length;

  return (
    <>
      <ErrorLine error={repeated ? null : error} />
      <section class="card" aria-labelledby="trash-heading">
        <h2 id="trash-heading">{t("history.trashTitle")}</h2>
        <p class="muted">{t("history.trashNote")}</p>
        <button type="button" class="button tonal" onClick={() => void openTrash()}>
          {t("history.openTrash")}
        </button>
      </section>
      <section class="card" aria-label={t("history.activity")}>
        <div class="card-head">
          <div>
            <h2>{t("history.title")}</h2>
            <p class="muted">{t("history.sub")}</p>
          </div>
          <button type="button" class="button tonal" disabled={busy} onClick={() => void load()}>
            {t("common.refresh")}
          </button>
        </div>
        {entries !== null && entries.length === 0 && <p class="empty-note">{t("history.empty")}</p>}
        {shown.length > 0 && (
          <ul class="rows">
            {shown.map((entry) => (
              <Entry
                key={entry.id}
                entry={entry}
                reply={replies[entry.id]}
                busy={busy}
                onUndo={() => void act("undo_operation", entry)}
                onReconcile={() => void act("reconcile_operation", entry)}
              />
            ))}
          </ul>
        )}
        {hidden > 0 && (
          <button type="button" class="button text more" onClick={() => setVisibleCount((n) => n + HISTORY_PAGE)}>
            {t("history.more", { count: hidden })}
          </button>
        )}
      </section>
    </>
  );
}

type EntryProps = {
  entry: OperationEntry;
  reply: ActionOutcome | undefined;
  busy: boolean;
  onUndo: () => void;
  onReconcile: () => void;
};

function Entry({ entry, reply, busy, onUndo, onReconcile }: EntryProps) {
  const { t } = useTexts();
  const pill = entryPill(t, entry);
  // The entry's buttons read the same on every row; the file name tells them apart.
  const nameId = useId();
  return (
    <li class="row history-entry">
      <div class="history-main">
        <span class="row-text">
          <span class="row-name" id={nameId} title={entry.filename}>
            {entry.filename}
          </span>
          <span class="muted" title={entry.detail ?? undefined}>
            {entryLine(t, entry)}
          </span>
        </span>
        <span class={`pill ${pill.style}`}>{pill.text}</span>
      </div>
      {showsTrashNote(entry) && <p class="muted">{t("history.findInTrash")}</p>}
      {(entry.canUndo || entry.canReconcile) && (
        <div class="card-row">
          {entry.canUndo && (
            <button type="button" class="button tonal" disabled={busy} aria-describedby={nameId} onClick={onUndo}>
              {t("history.undo")}
            </button>
          )}
          {entry.canReconcile && (
            <button type="button" class="button tonal" disabled={busy} aria-describedby={nameId} onClick={onReconcile}>
              {t("history.reconcile")}
            </button>
          )}
        </div>
      )}
      {showsReaddNote(entry) && <p class="note">{t("history.readd")}</p>}
      {/* Present before any reply, so that the reply's arrival is announced. */}
      <div class="reply-slot" role="status">
        {reply && <Reply reply={reply} />}
      </div>
    </li>
  );
}

// The last answer to an action on this entry; the back end's sentence stays in the tooltip.
function Reply({ reply }: { reply: ActionOutcome }) {
  const { t } = useTexts();
  const line = replyLine(t, reply);
  return (
    <p class={line.highlighted ? "note highlighted" : "note"} title={reply.message}>
      {line.text}
    </p>
  );
}
