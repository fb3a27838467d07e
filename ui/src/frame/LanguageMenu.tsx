// The language pop-over: "System language", then each language by its own name. The entry equal
// to the stored preference (not the resolved language) is pressed and carries a check mark.
//
// The rail scrolls and clips what overflows it, so the pop-over is placed in the window's own
// coordinates beside the button that opened it, kept inside the window.
import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { CheckIcon } from "../icons";
import { useTexts } from "../texts/context";
import type { LanguagePreference } from "../texts/language";
import { LANGUAGES, LANGUAGE_NAMES } from "../texts/table";

type Props = {
  id: string;
  preference: LanguagePreference;
  anchor: RefObject<HTMLElement>;
  onChoose: (preference: LanguagePreference) => void;
  onClose: (refocus: boolean) => void;
};

// Space kept between the pop-over and the button, and between the pop-over and the window's edge.
const GAP = 8;

export type Placement = { left: number; top: number };

// Beside the button's right edge, its foot level with the button's foot, moved back inside the
// window where it would stick out.
export function placeBeside(button: DOMRect, size: { width: number; height: number }, window: { width: number; height: number }): Placement {
  const left = Math.max(GAP, Math.min(button.right + GAP, window.width - size.width - GAP));
  const top = Math.max(GAP, Math.min(button.bottom - size.height, window.height - size.height - GAP));
  return { left, top };
}

export function LanguageMenu({ id, preference, anchor, onChoose, onClose }: Props) {
  const { t } = useTexts();
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const [placement, setPlacement] = useState<Placement | null>(null);

  useLayoutEffect(() => {
    const place = () => {
      const button = anchor.current;
      const menu = box.current;
      if (!button || !menu) return;
      setPlacement(
        placeBeside(
          button.getBoundingClientRect(),
          { width: menu.offsetWidth, height: menu.offsetHeight },
          { width: window.innerWidth, height: window.innerHeight },
        ),
      );
    };
    place();
    // Focusing must not scroll the rail towards the pop-over.
    box.current?.querySelector<HTMLButtonElement>('[aria-pressed="true"]')?.focus({ preventScroll: true });
    window.addEventListener("resize", place);
    // The rail may scroll under the button while the pop-over is open.
    document.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      document.removeEventListener("scroll", place, true);
    };
  }, []);

  useEffect(() => {
    const outside = (target: EventTarget | null) =>
      !(target instanceof Node) || !(box.current?.contains(target) || anchor.current?.contains(target));
    const onPointer = (event: Event) => {
      if (outside(event.target)) close.current(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        close.current(true);
      }
    };
    // The keyboard leaving the pop-over and its button (Tab, Shift+Tab) closes it.
    const onFocus = (event: FocusEvent) => {
      if (outside(event.target)) close.current(false);
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocus);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocus);
    };
  }, []);

  const choices: { value: LanguagePreference; label: string; lang?: string }[] = [
    { value: "system", label: t("lang.system") },
    ...LANGUAGES.map((code) => ({ value: code, label: LANGUAGE_NAMES[code], lang: code })),
  ];

  return (
    <div
      id={id}
      class="language-menu"
      role="group"
      aria-label={t("lang.label")}
      ref={box}
      style={placement ? { left: `${placement.left}px`, top: `${placement.top}px` } : undefined}
    >
      {choices.map((choice) => {
        const pressed = choice.value === preference;
        return (
          <button
            type="button"
            key={choice.value}
            class={pressed ? "menu-entry selected" : "menu-entry"}
            aria-pressed={pressed}
            lang={choice.lang}
            onClick={() => onChoose(choice.value)}
          >
            <span class="menu-check">{pressed && <CheckIcon />}</span>
            {choice.label}
          </button>
        );
      })}
    </div>
  );
}
