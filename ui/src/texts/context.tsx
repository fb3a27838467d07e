// The current language and its text function, handed down to every component.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import { formatNumber, translate, type TextValues } from "./lookup";
import type { Language, TextRequest } from "./table";

export type Texts = {
  language: Language;
  t: (key: TextRequest | string, values?: TextValues) => string;
  formatNumber: (n: number) => string;
};

export function makeTexts(language: Language): Texts {
  return {
    language,
    t: (key, values) => translate(language, key, values),
    formatNumber: (n) => formatNumber(language, n),
  };
}

export const TextsContext = createContext<Texts>(makeTexts("en"));

export function useTexts(): Texts {
  return useContext(TextsContext);
}
