// The table of every interface text, by language. English is the reference and the fallback.
import { de } from "./de";
import { en, type TextKey, type TextTable } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { pt } from "./pt";

export type { TextKey, TextTable };

export const LANGUAGES = ["en", "fr", "de", "es", "pt"] as const;
export type Language = (typeof LANGUAGES)[number];

// Each language is always shown by its own name in the language menu.
export const LANGUAGE_NAMES: Record<Language, string> = {
  en: "English",
  fr: "Français",
  de: "Deutsch",
  es: "Español",
  pt: "Português",
};

export const TEXTS: Record<Language, TextTable> = { en, fr, de, es, pt };

// A key that depends on a number is asked for by its base ("rail.phones"); the lookup adds the
// plural suffix.
type PluralBase<K> = K extends `${infer B}_other` ? B : never;
export type TextRequest = TextKey | PluralBase<TextKey>;
