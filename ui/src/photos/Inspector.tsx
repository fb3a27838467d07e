// The photo inspector: a modal named by the file name, with the detail preview in the zoom viewer.
import { useLayoutEffect, useRef } from "preact/hooks";
import { useModal } from "../frame/useModal";
import type { ImageEntry } from "../records";
import { useTexts } from "../texts/context";
import { PreviewStatus } from "./PreviewStatus";
import { usePreview } from "./usePreview";
import { ZoomViewer } from "./ZoomViewer";

export function Inspector({ folderId, image, onClose }: { folderId: string; image: ImageEntry; onClose: () => void }) {
  const { t } = useTexts();
  const state = usePreview(folderId, image.id, true, true);
  const close = useRef<HTMLButtonElement>(null);
  const box = useModal(onClose);
  useLayoutEffect(() => close.current?.focus(), []);
  // A drag that starts on the photo and ends over the backdrop is not a click on the backdrop.
  const pressedOnBackdrop = useRef(false);

  return (
    <div
      class="backdrop"
      onPointerDown={(event) => {
        pressedOnBackdrop.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        if (pressedOnBackdrop.current && event.target === event.currentTarget) onClose();
      }}
    >
      <div class="dialog inspector" role="dialog" aria-modal="true" aria-labelledby="inspector-title" ref={box}>
        <div class="inspector-head">
          <h2 id="inspector-title" title={image.filename}>
            {image.filename}
          </h2>
          <button type="button" class="button tonal" ref={close} onClick={onClose}>
            {t("preview.close")}
          </button>
        </div>
        <div class="inspector-body">
          {state.kind === "ready" ? (
            <ZoomViewer preview={state.preview} alt={image.filename} />
          ) : (
            <PreviewStatus state={state} />
          )}
        </div>
        <p class="inspector-note">{t("preview.note")}</p>
      </div>
    </div>
  );
}
