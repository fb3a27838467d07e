// The stored language preference and how it resolves to a language.
import { LANGUAGES, type Language } from "./table";

export const PREFERENCE_KEY = "brisvale.language";

export type LanguagePreference = "system" | Language;

export function isLanguage(value: string): value is Language {
  return (LANGUAGES as readonly string[]).includes(value);
}

export function readPreference(storage: () => Storage = () => window.localStorage): LanguagePreference {
  try {
    const stored = storage().getItem(PREFERENCE_KEY);
    if (stored !== null && (stored === "system" || isLanguage(stored))) return stored;
  } catch {
    // Storage that cannot be read counts as no preference.
  }
  return "system";
}

export function writePreference(
  preference: LanguagePreference,
  storage: () => Storage = () => window.localStorage,
): void {
  try {
    storage().setItem(PREFERENCE_KEY, preference);
  } catch {
    // A preference that cannot be stored still applies until the page reloads.
  }
}

// "system" takes the first of the browser's languages whose primary subtag is supported.
export function resolveLanguage(
  preference: LanguagePreference,
  browserLanguages: readonly string[] | undefined,
): Language {
  if (preference !== "system") return preference;
  for (const tag of browserLanguages ?? []) {
    const primary = tag.toLowerCase().split(/[-_]/, 1)[0] ?? "";
    if (isLanguage(primary)) return primary;
  }
  return "en";
}

export function browserLanguages(): readonly string[] | undefined {
  if (typeof navigator === "undefined") return undefined;
  if (Array.isArray(navigator.languages) && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : undefined;
}
