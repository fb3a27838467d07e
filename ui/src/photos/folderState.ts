// The page's sentence for what is true of a folder that is not available, and which of its steps
// it offers. The back end says what is true in a state word; the page never reads its sentences.
import type { FolderState } from "../records";
import type { TextKey } from "../texts/table";

type Unavailable = Exclude<FolderState, "inPlace">;

// Another drive at the place says so, with the review it keeps; a drive that is away says whether
// a review waits for it.
export function stateText(state: Unavailable, reviewed: boolean): TextKey {
  if (state === "otherDrive") return "photos.otherDrive";
  return reviewed ? "photos.driveAway" : "photos.waiting";
}

// The step that drops the pending review is offered only where another drive is at the place and
// a review would be dropped; "Check again" always stands beside it.
export function offersNewReview(state: Unavailable, reviewed: boolean): boolean {
  return state === "otherDrive" && reviewed;
}
