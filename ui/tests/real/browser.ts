// Chromium over the test host's page, and what a person would notice on a screen: the layout
// checks, the language check, and the screenshots.
import type { BrowserContext, Locator, Page } from "playwright-core";
import { expect } from "vitest";
import { TEXTS, LANGUAGE_NAMES, type Language, type TextKey } from "../../src/texts/table";
import { launch, readQrCode, screenshot } from "../e2e/harness";
import type { TestHost } from "./host";

export { readQrCode, screenshot };

// One browser whose every request carries the host's token, as the test host asks of its clients.
export function launchFor(host: TestHost): ReturnType<typeof launch> {
  return launch(host.headers());
}

export async function openApp(context: BrowserContext, host: TestHost, width = 1280): Promise<Page> {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.setViewportSize({ width, height: 800 });
  await page.goto(host.origin + "/");
  await page.getByRole("navigation").waitFor();
  return page;
}

export function text(language: Language, key: TextKey, values: Record<string, string | number> = {}): string {
  return TEXTS[language][key].replace(/\{(\w+)\}/g, (_, name: string) => String(values[name]));
}

// The rail's entry for a screen, found by its visible label.
export function railItem(page: Page, label: string): Locator {
  return page.locator(".rail-item").filter({ has: page.locator(".rail-label", { hasText: new RegExp(`^${escape(label)}$`) }) });
}

export function escape(literal: string): string {
  return literal.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Where each of the rail's entries is drawn, clipped to the rail: an entry scrolled away or covered
// by its own rail's pop-over shows as a changed or empty box.
export async function railItemBoxes(page: Page): Promise<{ x: number; y: number; width: number; height: number }[]> {
  return page.locator(".rail > * .rail-item, .rail > .rail-item").evaluateAll((items) => {
    const rail = items[0]?.closest(".rail")?.getBoundingClientRect();
    return items.map((item) => {
      const box = item.getBoundingClientRect();
      const top = Math.max(box.top, rail?.top ?? 0);
      const bottom = Math.min(box.bottom, rail?.bottom ?? window.innerHeight);
      return { x: Math.round(box.left), y: Math.round(top), width: Math.round(box.width), height: Math.round(Math.max(0, bottom - top)) };
    });
  });
}

// The number of tiles in view still waiting for their preview.
export async function loadingInView(page: Page): Promise<number> {
  return page.locator(".preview-loading").evaluateAll(
    (waiting) =>
      waiting.filter((el) => {
        const box = el.getBoundingClientRect();
        return box.bottom > 0 && box.top < window.innerHeight;
      }).length,
  );
}

// The natural width of the picture in the tile of `filename` (0 while it is not decoded).
export async function tileImageWidth(page: Page, filename: string): Promise<number> {
  const image = page.locator(".tile").filter({ has: page.locator(".tile-name", { hasText: filename }) }).locator("img");
  if ((await image.count()) === 0) return 0;
  return image.evaluate((img: HTMLImageElement) => (img.complete ? img.naturalWidth : 0));
}

// Everything on the page a person would see as misplaced: a document that scrolls sideways, and
// any box or text that reaches outside the card holding it (what an ancestor clips on purpose,
// such as a name cut short with an ellipsis, counts only as far as it is shown).
export async function layoutProblems(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const problems: string[] = [];
    const describe = (el: Element) =>
      el.tagName.toLowerCase() + (el.className && typeof el.className === "string" ? "." + el.className.split(" ").join(".") : "");
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) problems.push(`the document scrolls sideways (${root.scrollWidth} > ${root.clientWidth})`);
    const main = document.querySelector(".main");
    if (main && main.scrollWidth > main.clientWidth + 1) {
      problems.push(`the main area scrolls sideways (${main.scrollWidth} > ${main.clientWidth})`);
    }
    const cards = document.querySelectorAll(
      ".card, .empty-state, .folder-card, .confirm-box, .dialog, .notice, .note, .error-line, .language-menu",
    );
    const clipped = (node: Node, card: Element, rect: DOMRect): { left: number; right: number } | null => {
      let left = rect.left;
      let right = rect.right;
      for (let el = node.parentElement; el && el !== card; el = el.parentElement) {
        if (getComputedStyle(el).overflowX !== "visible") {
          const box = el.getBoundingClientRect();
          left = Math.max(left, box.left);
          right = Math.min(right, box.right);
        }
      }
      return right - left > 0.5 ? { left, right } : null;
    };
    for (const card of cards) {
      const box = card.getBoundingClientRect();
      if (box.width === 0 || !card.checkVisibility()) continue;
      if (box.left < -0.5 || box.right > window.innerWidth + 0.5) {
        problems.push(`${describe(card)} reaches outside the window (${box.left}..${box.right} of ${window.innerWidth})`);
      }
      const walker = document.createTreeWalker(card, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        let rect: DOMRect;
        if (node.nodeType === Node.TEXT_NODE) {
          if (!node.textContent?.trim()) continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          rect = range.getBoundingClientRect();
        } else {
          if (!(node as Element).checkVisibility()) continue;
          rect = (node as Element).getBoundingClientRect();
        }
        if (rect.width === 0 && rect.height === 0) continue;
        const shown = clipped(node, card, rect);
        if (!shown) continue;
        if (shown.left < box.left - 1 || shown.right > box.right + 1) {
          const what = node.nodeType === Node.TEXT_NODE ? `text “${node.textContent!.trim().slice(0, 40)}”` : describe(node as Element);
          problems.push(`${what} (${shown.left.toFixed(0)}..${shown.right.toFixed(0)}) is wider than ${describe(card)} (${box.left.toFixed(0)}..${box.right.toFixed(0)})`);
        }
      }
    }
    return problems;
  });
}

// The visible texts of the page that are English sentences of the interface where `language`
// has its own words. Names (of files, folders, phones, languages, the product) are taken out
// before the comparison.
export async function englishLeftOver(page: Page, language: Language, names: string[]): Promise<string[]> {
  if (language === "en") return [];
  const english = TEXTS.en;
  const patterns: string[] = [];
  for (const key of Object.keys(english) as TextKey[]) {
    if (english[key] === TEXTS[language][key]) continue;
    const parts = english[key].split(/\{\w+\}/).map((part) => escape(part.trim())).filter((part) => part.length > 0);
    if (parts.length === 0) continue;
    patterns.push(parts.join(".+?"));
  }
  const allNames = [...names, "Brisvale", ...Object.values(LANGUAGE_NAMES)];
  return page.evaluate(
    ({ patterns, allNames }) => {
      const found: string[] = [];
      const matchers = patterns.map((p) => new RegExp(`(^|[^\\p{L}])(${p})($|[^\\p{L}])`, "u"));
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const parent = node.parentElement;
        if (!parent || !parent.checkVisibility() || parent.closest("[lang]:not(html)")) continue;
        let content = node.textContent ?? "";
        for (const name of allNames) content = content.split(name).join(" ");
        if (!content.trim()) continue;
        for (const matcher of matchers) {
          const hit = matcher.exec(content);
          if (hit) found.push(`“${hit[2]}” in “${content.trim().slice(0, 80)}”`);
        }
      }
      return found;
    },
    { patterns, allNames },
  );
}

// The layout and language checks at once, with the screenshot taken first so a failure has a
// picture beside it. Both are soft: one round reports every screen's faults.
export async function checkScreen(page: Page, name: string, language: Language, names: string[]): Promise<void> {
  await screenshot(page, name);
  expect.soft(await layoutProblems(page), name).toEqual([]);
  expect.soft(await englishLeftOver(page, language, names), name).toEqual([]);
}
