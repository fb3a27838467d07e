import { afterEach, describe, expect, test } from "vitest";
import { readPreference, resolveLanguage, writePreference } from "./language";
import { fallbackPluralCategory, translate } from "./lookup";
import { TEXTS } from "./table";

describe("language preference and resolution", () => {
  test.each([
    [["de-AT", "en-US"], "de"],
    [["zh-CN", "ja"], "en"],
    [["pt_BR"], "pt"],
    [["ES"], "es"],
    [["it-IT", "fr-CA"], "fr"],
    [[], "en"],
    [undefined, "en"],
  ] as const)("browser languages %j resolve to %s", (languages, expected) => {
    expect(resolveLanguage("system", languages)).toBe(expected);
  });

  test("a chosen language wins over the browser's", () => {
    expect(resolveLanguage("es", ["de-AT"])).toBe("es");
  });

  afterEach(() => localStorage.clear());

  test.each([
    [null, "system"],
    ["it", "system"],
    ["DE", "system"],
    ["system", "system"],
    ["pt", "pt"],
  ])("stored %s reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("brisvale.language", stored);
    expect(readPreference()).toBe(expected);
  });

  test("storage that cannot be read or written is no preference and no failure", () => {
    const broken = () => {
      throw new Error("denied");
    };
    expect(readPreference(broken)).toBe("system");
    expect(() => writePreference("fr", broken)).not.toThrow();
  });
});

describe("text lookup", () => {
  test("plural forms by the platform's rules", () => {
    expect(translate("fr", "rail.phones", { count: 1 })).toBe("1 téléphone connecté");
    expect(translate("fr", "rail.phones", { count: 2 })).toBe("2 téléphones connectés");
    expect(translate("en", "rail.phones", { count: 0 })).toBe("0 phones connected");
    // French has the category "many" for a million; there is no such text, so "_other" serves.
    expect(new Intl.PluralRules("fr").select(1_000_000)).toBe("many");
    expect(translate("fr", "rail.phones", { count: 1_000_000 })).toBe("1\u202f000\u202f000 téléphones connectés");
  });

  test("plural forms without the platform's rules: 1, and 0 in French, are one", () => {
    const none = fallbackPluralCategory;
    expect(translate("fr", "photos.count", { count: 0 }, none)).toBe("0 photo");
    expect(translate("en", "photos.count", { count: 0 }, none)).toBe("0 photos");
    expect(translate("de", "photos.count", { count: 1 }, none)).toBe("1 Foto");
    expect(translate("pt", "photos.count", { count: 2 }, none)).toBe("2 fotos");
  });

  test("a key missing in the language falls back to English, then to the key itself", () => {
    const fr = TEXTS.fr as Record<string, string>;
    const kept = fr["photos.create"]!;
    delete fr["photos.create"];
    try {
      expect(translate("fr", "photos.create")).toBe("Create");
    } finally {
      fr["photos.create"] = kept;
    }
    expect(translate("fr", "nowhere.atAll")).toBe("nowhere.atAll");
  });

  test("placeholders are filled by name; an unknown one stays visible", () => {
    expect(translate("en", "photos.inFolder", { name: "Trips" })).toBe("Photos in Trips");
    expect(translate("en", "photos.inFolder", {})).toBe("Photos in {name}");
    expect(translate("en", "info.version", { version: "0.1.0" })).toBe("Version 0.1.0 · Build {build}");
    expect(translate("en", "photos.inFolder", { name: "{count}", count: 3 })).toBe("Photos in {count}");
  });

  test.each([
    ["en", "photos.count", 60000, "60,000 photos"],
    ["de", "photos.count", 60000, "60.000 Fotos"],
    ["fr", "photos.more", 12345, "Afficher plus de photos (12\u202f345 restantes)"],
    ["es", "nav.reviewWaiting", 1500, "Revisar, 1500 en espera"],
    ["pt", "rail.phones", 2, "2 celulares conectados"],
  ] as const)("numbers in %s are written with the language's digit grouping (%s)", (language, key, count, expected) => {
    expect(translate(language, key, { count })).toBe(expected);
  });

  test("the truncation note takes a count already formatted, without a plural form", () => {
    const count = new Intl.NumberFormat("en").format(100000);
    expect(translate("en", "photos.truncated", { count })).toBe("Only the first 100,000 photos are shown.");
  });
});
