// Keyboard behaviour of a modal dialog: Tab stays inside it, Escape asks to close, and the focus
// goes back where it was when the dialog closes. When that control has gone meanwhile (the dialog
// removed what it belonged to), `returnFocus` names where the focus goes instead.
import { useLayoutEffect, useRef } from "preact/hooks";

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), [href], select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function useModal(onEscape: () => void, returnFocus?: () => HTMLElement | null) {
  const ref = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const fallback = useRef(returnFocus);
  fallback.current = returnFocus;

  // In the render that opens the dialog, before any key that follows can reach the page.
  useLayoutEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const onKey = (event: KeyboardEvent) => {
      const box = ref.current;
      if (!box) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        escape.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      const active = document.activeElement;
      if (event.shiftKey && (active === first || !box.contains(active))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !box.contains(active))) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      if (opener && opener.isConnected) opener.focus();
      const find = fallback.current;
      if (!find) return;
      // The opener may leave the page in the same render that closes the dialog: look again once
      // that render is complete, unless the focus has found a place of its own.
      queueMicrotask(() => {
        if (opener && opener.isConnected) return;
        const active = document.activeElement;
        if (active === null || active === document.body || !active.isConnected) find()?.focus();
      });
    };
  }, []);

  return ref;
}
