// The text function: language table first, then English, plural form by the platform's rules,
// then placeholders, numbers written with the language's digit grouping.
import { TEXTS, type Language, type TextRequest } from "./table";

export type TextValues = Record<string, string | number>;

export type PluralChooser = (language: Language, count: number) => string;

// The category of a count when the platform offers no plural rules: "one" for 1, and for 0 in
// French as well; "other" for everything else.
export function fallbackPluralCategory(language: Language, count: number): string {
  if (count === 1) return "one";
  if (count === 0 && language === "fr") return "one";
  return "other";
}

// The platform's plural rules where they exist (Intl.PluralRules), else the fallback.
export function platformPluralChooser(): PluralChooser {
  if (typeof Intl === "undefined" || typeof Intl.PluralRules !== "function") return fallbackPluralCategory;
  const cache = new Map<Language, Intl.PluralRules>();
  return (language, count) => {
    let rules = cache.get(language);
    if (!rules) {
      rules = new Intl.PluralRules(language);
      cache.set(language, rules);
    }
    return rules.select(count);
  };
}

const platformPlurals = platformPluralChooser();

function find(language: Language, key: string): string | undefined {
  const own = (TEXTS[language] as Record<string, string>)[key];
  if (own !== undefined) return own;
  return (TEXTS.en as Record<string, string>)[key];
}

const numberFormats = new Map<Language, Intl.NumberFormat>();

// A number as the language writes it: 60,000 in English, 60.000 in German.
export function formatNumber(language: Language, n: number): string {
  let format = numberFormats.get(language);
  if (!format) {
    format = new Intl.NumberFormat(language);
    numberFormats.set(language, format);
  }
  return format.format(n);
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function fillPlaceholders(text: string, values: TextValues): string {
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function translate(
  language: Language,
  key: TextRequest | string,
  values?: TextValues,
  choosePlural: PluralChooser = platformPlurals,
): string {
  let text: string | undefined;
  const count = values?.["count"];
  if (typeof count === "number") {
    text = find(language, `${key}_${choosePlural(language, count)}`) ?? find(language, `${key}_other`);
  }
  text ??= find(language, key) ?? key;
  if (!values) return text;
  const written: TextValues = {};
  for (const [name, value] of Object.entries(values)) {
    written[name] = typeof value === "number" ? formatNumber(language, value) : value;
  }
  return fillPlaceholders(text, written);
}
