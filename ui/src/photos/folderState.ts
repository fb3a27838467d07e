// The page's sentence for what is true of a folder that is not available, and which of its steps
// it offers. The back end says what is true in a state word; the page never reads its sentences.
import type { FolderState } from "../records";
import type { TextKey } from "../texts/table";

type Unavailable = Exclude<FolderState, "inPlace">;

// What a folder that is not available keeps of its review: `pending`, the decisions shown for the
// drive it showed last, which Start a new review drops; `keptAside`, those kept for its other
// drives, which stay. Where these are not told, `reviewed` stands for a shown review.
export type HeldReview = { reviewed: boolean; pending?: boolean; keptAside?: boolean };

function shown(review: HeldReview): boolean {
  return review.pending ?? review.reviewed;
}

function kept(review: HeldReview): boolean {
  return review.keptAside ?? false;
}

// Another drive at the place says so, with the review it keeps and whose review the new one
// drops; a drive that is away says whether a review waits for it.
export function stateText(state: Unavailable, review: HeldReview): TextKey {
  if (state === "otherDrive") {
    if (!kept(review)) return "photos.otherDrive";
    return shown(review) ? "photos.otherDriveShownAndKept" : "photos.otherDriveKeptOnly";
  }
  return shown(review) || kept(review) ? "photos.driveAway" : "photos.waiting";
}

// Start a new review is offered only where another drive is at the place and the folder keeps a
// review, shown or kept aside, that Check again would refuse every time; "Check again" always
// stands beside it.
export function offersNewReview(state: Unavailable, review: HeldReview): boolean {
  return state === "otherDrive" && (shown(review) || kept(review));
}
