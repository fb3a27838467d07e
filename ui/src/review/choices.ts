// Which pending items wait for the person's review: the one rule behind both the rail's badge and
// the Review screen.
import type { PendingItem, SessionOverview } from "../records";

export function choicesToReview(pending: readonly PendingItem[]): PendingItem[] {
  return pending.filter((item) => item.applicable && item.action !== "skip");
}

export function countChoicesToReview(overview: SessionOverview): number {
  return choicesToReview(overview.pending).length;
}
