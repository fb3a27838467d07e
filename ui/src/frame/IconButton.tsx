// A button that shows only an icon: its label is its accessible name and its tooltip (shown
// above it after a short hover, at once on keyboard focus).
import type { ComponentChildren } from "preact";

type Props = {
  label: string;
  danger?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ComponentChildren;
};

export function IconButton({ label, danger, disabled, onClick, children }: Props) {
  return (
    <button
      type="button"
      class={danger ? "icon-button danger" : "icon-button"}
      aria-label={label}
      data-tip={label}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
