import { describe, expect, test } from "vitest";
import { en } from "./en";
import { LANGUAGES, TEXTS } from "./table";

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const englishKeys = Object.keys(en).sort();

describe("the text table", () => {
  test("English holds the 192 keys, each a group, a dot and a camelCase or state name", () => {
    expect(englishKeys).toHaveLength(192);
    for (const key of englishKeys) expect(key).toMatch(/^[a-z]+\.[a-z][A-Za-z_]*$/);
  });

  test.each(LANGUAGES.filter((l) => l !== "en"))("%s has exactly the English keys and placeholders", (language) => {
    const table = TEXTS[language] as Record<string, string>;
    expect(Object.keys(table).sort()).toEqual(englishKeys);
    for (const key of englishKeys) {
      expect({ key, p: placeholders(table[key]!) }).toEqual({ key, p: placeholders((en as Record<string, string>)[key]!) });
      expect(table[key]!.trim(), key).not.toBe("");
    }
  });

  test.each(LANGUAGES)("%s has both plural forms wherever English has them", (language) => {
    const table = TEXTS[language] as Record<string, string>;
    const bases = englishKeys.filter((k) => k.endsWith("_other")).map((k) => k.slice(0, -"_other".length));
    expect(bases.sort()).toEqual([
      "photos.count",
      "photos.dropKeptTitle",
      "photos.keptAside",
      "rail.phones",
      "session.apply",
      "session.choices",
      "session.confirmTitle",
    ]);
    for (const base of bases) {
      expect(table[base + "_one"], base).toBeDefined();
      expect(table[base + "_other"], base).toBeDefined();
    }
  });

  test("texts use typographic ellipsis and apostrophe, never their ASCII stand-ins", () => {
    for (const language of LANGUAGES) {
      for (const [key, text] of Object.entries(TEXTS[language])) {
        expect(text, `${language} ${key}`).not.toContain("...");
        expect(text, `${language} ${key}`).not.toContain("'");
      }
    }
  });

  test("French puts a plain space before a question mark; Spanish opens questions", () => {
    for (const text of Object.values(TEXTS.fr)) if (text.includes("?")) expect(text).toMatch(/ \?/);
    for (const text of Object.values(TEXTS.es)) if (text.includes("?")) expect(text).toContain("¿");
  });

  test.each([
    ["rail.phones_one", "{count} téléphone connecté", "{count} Handy verbunden", "{count} teléfono conectado", "{count} celular conectado"],
    ["rail.phones_other", "{count} téléphones connectés", "{count} Handys verbunden", "{count} teléfonos conectados", "{count} celulares conectados"],
    ["nav.reviewWaiting", "Vérifier, {count} en attente", "Prüfen, {count} warten", "Revisar, {count} en espera", "Revisar, {count} aguardando"],
    ["session.confirmTitle_other", "Appliquer ces {count} changements maintenant ?", "Diese {count} Änderungen jetzt anwenden?", "¿Aplicar estos {count} cambios ahora?", "Aplicar estas {count} alterações agora?"],
    ["session.apply_one", "Appliquer {count} changement", "{count} Änderung anwenden", "Aplicar {count} cambio", "Aplicar {count} alteração"],
    ["photos.removeTitle", "Retirer « {name} » ?", "„{name}“ entfernen?", "¿Quitar «{name}»?", "Remover “{name}”?"],
    ["pair.codeFor", "Le code est valable encore {time}", "Der Code gilt noch {time}", "El código es válido durante {time}", "O código vale por mais {time}"],
    ["common.working", "Un instant…", "Einen Moment…", "Un momento…", "Só um instante…"],
    ["lang.system", "Langue du système", "Systemsprache", "Idioma del sistema", "Idioma do sistema"],
    ["info.version", "Version {version} · Build {build}", "Version {version} · Build {build}", "Versión {version} · Compilación {build}", "Versão {version} · Build {build}"],
    ["history.in_flight", "Interrompu", "Unterbrochen", "Interrumpido", "Interrompido"],
  ] as const)("%s reads as fixed in every language", (key, fr, de, es, pt) => {
    expect([TEXTS.fr[key], TEXTS.de[key], TEXTS.es[key], TEXTS.pt[key]]).toEqual([fr, de, es, pt]);
  });
});
