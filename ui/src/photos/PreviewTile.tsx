// One grid tile: asks for its preview once, when it first comes near the visible area.
import { useTexts } from "../texts/context";
import type { ImageEntry } from "../records";
import { useLazyVisible } from "./useLazyVisible";
import { PreviewStatus } from "./PreviewStatus";
import { usePreview } from "./usePreview";

export function PreviewTile({ folderId, image, onInspect }: { folderId: string; image: ImageEntry; onInspect: () => void }) {
  const { t } = useTexts();
  const [ref, seen] = useLazyVisible<HTMLButtonElement>();
  const state = usePreview(folderId, image.id, false, seen);
  return (
    <button
      type="button"
      class="tile"
      ref={ref}
      aria-label={t("photos.inspect", { name: image.filename })}
      onClick={onInspect}
    >
      <span class="tile-picture">
        {state.kind === "ready" ? (
          <img src={state.preview.dataUrl} alt={image.filename} />
        ) : (
          <PreviewStatus state={state} />
        )}
      </span>
      <span class="tile-name" title={image.filename}>
        {image.filename}
      </span>
    </button>
  );
}
