// A failure as a screen shows it: the key of the screen's own sentence (so it follows a change of
// language), and the back end's sentence, when the failure value is one, kept for the tooltip.
// Where the sentence names a step, the step comes with it.
import type { TextKey } from "../texts/table";

export type ScreenAction = { label: TextKey; run: () => void };

export type ScreenError = { message: TextKey; detail?: string; action?: ScreenAction };

export function screenError(message: TextKey, failure: unknown): ScreenError {
  return typeof failure === "string" ? { message, detail: failure } : { message };
}
