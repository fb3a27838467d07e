// What stands in for a preview until it is there: the loading line, or the failure in the error
// colour with the back end's sentence as tooltip.
import { useTexts } from "../texts/context";
import type { PreviewState } from "./usePreview";

export function PreviewStatus({ state }: { state: Exclude<PreviewState, { kind: "ready" }> }) {
  const { t } = useTexts();
  return state.kind === "failed" ? (
    <span class="preview-error" title={state.detail}>
      {t("preview.unavailable")}
    </span>
  ) : (
    <span class="preview-loading">{t("preview.loading")}</span>
  );
}
