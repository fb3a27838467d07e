// The language pop-over: "System language", then each language by its own name. The entry equal
// to the stored preference (not the resolved language) is pressed and carries a check mark.
import type { RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { CheckIcon } from "../icons";
import { useTexts } from "../texts/context";
import type { LanguagePreference } from "../texts/language";
import { LANGUAGES, LANGUAGE_NAMES } from "../texts/table";

type Props = {
  preference: LanguagePreference;
  anchor: RefObject<HTMLElement>;
  onChoose: (preference: LanguagePreference) => void;
  onClose: (refocus: boolean) => void;
};

export function LanguageMenu({ preference, anchor, onChoose, onClose }: Props) {
  const { t } = useTexts();
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    box.current?.querySelector<HTMLButtonElement>('[aria-pressed="true"]')?.focus();
    const onPointer = (event: Event) => {
      const target = event.target as Node;
      if (box.current?.contains(target) || anchor.current?.contains(target)) return;
      close.current(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        close.current(true);
      }
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
    };
  }, []);

  const choices: { value: LanguagePreference; label: string; lang?: string }[] = [
    { value: "system", label: t("lang.system") },
    ...LANGUAGES.map((code) => ({ value: code, label: LANGUAGE_NAMES[code], lang: code })),
  ];

  return (
    <div class="language-menu" role="group" aria-label={t("lang.label")} ref={box}>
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
