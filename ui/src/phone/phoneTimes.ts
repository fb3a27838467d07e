// The two times the Phone screen shows: what is left of a code, and when a phone was paired.
import type { Texts } from "../texts/context";

// Minutes, a colon and two-digit seconds; a code past its expiry shows 0:00.
export function remainingTime(seconds: number): string {
  const left = Math.max(0, Math.floor(seconds));
  return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, "0")}`;
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// "Paired today" on the local calendar day of `now`, else the date in the current language.
export function pairedLine({ t, language }: Texts, pairedAt: number, now: number): string {
  const paired = new Date(pairedAt * 1000);
  if (sameLocalDay(paired, new Date(now * 1000))) return t("pair.pairedToday");
  const date = new Intl.DateTimeFormat(language, { day: "numeric", month: "short", year: "numeric" }).format(paired);
  return t("pair.pairedOn", { date });
}
