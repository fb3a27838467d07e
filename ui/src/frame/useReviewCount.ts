// The rail's review count: every open folder's overview at once, right away and then every 10 s.
// A round in which any call fails changes nothing. The Review screen hands in each overview it
// loads, so the badge agrees with the screen after every load.
import { useEffect, useRef, useState } from "preact/hooks";
import type { SessionOverview } from "../records";
import { countChoicesToReview } from "../review/choices";
import { invoke } from "../shell/bridge";

export const REVIEW_COUNT_POLL_MS = 10_000;

export function useReviewCount(enabled: boolean, folderIds: readonly string[]) {
  const [counts, setCounts] = useState<ReadonlyMap<string, number>>(new Map());
  const key = folderIds.join("\n");
  const round = useRef(0);

  useEffect(() => {
    const ids = key === "" ? [] : key.split("\n");
    if (!enabled || ids.length === 0) return;
    const ask = () => {
      const mine = ++round.current;
      Promise.all(ids.map((folderId) => invoke<SessionOverview>("session_overview", { folderId }))).then(
        (overviews) => {
          if (mine !== round.current) return;
          setCounts(new Map(overviews.map((o, i) => [ids[i]!, countChoicesToReview(o)])));
        },
        () => undefined,
      );
    };
    ask();
    const timer = setInterval(ask, REVIEW_COUNT_POLL_MS);
    return () => {
      clearInterval(timer);
      round.current++;
    };
  }, [enabled, key]);

  const report = (overview: SessionOverview) =>
    setCounts((old) => new Map(old).set(overview.folderId, countChoicesToReview(overview)));

  const count = folderIds.reduce((sum, id) => sum + (counts.get(id) ?? 0), 0);
  return { count, report };
}
