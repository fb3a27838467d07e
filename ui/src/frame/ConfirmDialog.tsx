// The shared confirmation dialog: "Cancel" has the focus; while the action runs both buttons are
// disabled and the confirming one reads "Working…"; Escape cancels even then (the action still
// completes).
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useTexts } from "../texts/context";
import { useModal } from "./useModal";

export type ConfirmDialogProps = {
  title: string;
  message: string;
  confirmLabel: string;
  onConfirm: () => Promise<void>;
  onClose: () => void;
  // Where the focus goes when the control that opened the dialog is gone once it closes.
  returnFocus?: () => HTMLElement | null;
};

export function ConfirmDialog({ title, message, confirmLabel, onConfirm, onClose, returnFocus }: ConfirmDialogProps) {
  const { t } = useTexts();
  const [running, setRunning] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  const box = useModal(onClose, returnFocus);
  useLayoutEffect(() => cancel.current?.focus(), []);

  const confirm = async () => {
    setRunning(true);
    try {
      await onConfirm();
    } finally {
      onClose();
    }
  };

  return (
    <div class="backdrop">
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="confirm-title" ref={box}>
        <h2 id="confirm-title">{title}</h2>
        <p>{message}</p>
        <div class="dialog-actions">
          <button type="button" class="button text" ref={cancel} disabled={running} onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" class="button danger" disabled={running} onClick={confirm}>
            {running ? t("common.working") : confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
