import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { FakePairing } from "../../src/testing/fakeShell";
import { operationEntry } from "../../src/testing/operationEntry";
import { FakeBackend, folderId, folderView, jpegDataUrl, ok, openPage, screenshot, useBrowser } from "./harness";

const browser = useBrowser();

const LONG_FILE = "IMG_20250101_120000_holiday_at_the_seaside_with_everyone.jpg";

// Every screen filled with what makes rows long: long file, folder and phone names, every button
// a row can hold. Nothing here changes between visits, so each language sees the same screens.
function fullBackend() {
  const folders = [
    folderView(folderId(1), "Holidays at the seaside in the summer of 2025", 6),
    folderView(folderId(2), "Garden", 2),
  ];
  const holidays = folders[0]!;
  const pending = [
    { imageId: holidays.images[0]!.id, filename: LONG_FILE, action: "delete", destination: null, applicable: true },
    // Held by an earlier change of its photo that is not settled: its row carries the mark.
    { imageId: holidays.images[1]!.id, filename: "IMG_0002.jpg", action: "keep", destination: "Best of", applicable: true, waiting: true },
  ];
  const pairing = new FakePairing({ folders: folders.map(({ id, name }) => ({ id, name })) });
  pairing.pair("The family’s shared tablet in the living room");
  pairing.pair("Pixel 8");
  return pairing.attach(
    new FakeBackend()
      .on("list_folders", () => ok(folders))
      .on("list_subfolders", () => ok(["Best of", "Trips"]))
      .on("disk_access_blocked", () => ok(false))
      .on("image_preview", () => ok({ dataUrl: jpegDataUrl("tile"), width: 240, height: 180 }))
      .on("rescan_folder", (args) => ok(folders.find((f) => f.id === args.folderId)))
      .on("session_overview", (args) => {
        const folder = folders.find((f) => f.id === args.folderId)!;
        return ok({
          sessionId: "session-" + folder.id,
          folderId: folder.id,
          folderName: folder.name,
          revision: 1,
          imageCount: folder.images.length,
          state: "inPlace",
          keptAside: 0,
          destinations: folder === holidays ? [{ id: "Best-of", name: "Best of" }] : [],
          pending: folder === holidays ? pending : [],
        });
      })
      .on("confirm_pending_batch", () =>
        ok(
          pending.map((p, i) => ({
            operationId: "desktop-" + i,
            filename: p.filename,
            status: i === 0 ? "failed" : "applied",
            code: null,
            message: "",
          })),
        ),
      )
      .on("list_operations", () =>
        ok([
          operationEntry("a", { filename: LONG_FILE }),
          operationEntry("b", { kind: "move", destination: "Trips", state: "in_flight", canUndo: false, canReconcile: true, trashLocation: null }),
        ]),
      ),
  );
}

// What does not fit, as a list of sentences (empty when everything fits): the document or the
// main area scrolling sideways, anything sticking out of its card or row, a name given less than
// 80 pixels (some ten letters) while it is cut, a word broken over two lines, an icon squeezed, a
// photo grid of one tile per row.
async function misfits(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const describe = (el: Element) => `${el.tagName.toLowerCase()}.${el.className} “${(el.textContent ?? "").slice(0, 40)}”`;
    const root = document.documentElement;
    if (root.scrollWidth > window.innerWidth) found.push(`the document is ${root.scrollWidth} px wide`);
    const main = document.querySelector("main")!;
    if (main.scrollWidth > main.clientWidth) found.push(`the main area scrolls sideways (${main.scrollWidth} > ${main.clientWidth})`);
    const boxes = document.querySelectorAll(".card, .folder-card, .empty-state, .empty-note, .confirm-box, .row, .heading, .dialog");
    for (const box of boxes) {
      const outer = box.getBoundingClientRect();
      for (const el of box.querySelectorAll("*")) {
        const inner = el.getBoundingClientRect();
        if (inner.width === 0 || inner.height === 0) continue;
        if (inner.left < outer.left - 1 || inner.right > outer.right + 1) {
          found.push(`${describe(el)} runs ${Math.round(Math.max(outer.left - inner.left, inner.right - outer.right))} px past ${describe(box)}`);
        }
      }
    }
    for (const name of document.querySelectorAll<HTMLElement>(".row-name, .folder-name")) {
      if (name.scrollWidth > name.clientWidth && name.clientWidth < 80) found.push(`${describe(name)} is cut to ${name.clientWidth} px`);
    }
    // A word broken over two lines: its letters lie in more than one line box.
    for (const label of document.querySelectorAll(".rail-label, main .button")) {
      const text = label.firstChild;
      if (!(text instanceof Text)) continue;
      for (const word of text.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(text, word.index!);
        range.setEnd(text, word.index! + word[0].length);
        const lines = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top)));
        if (lines.size > 1) found.push(`the word “${word[0]}” of ${describe(label)} is broken over two lines`);
      }
    }
    for (const icon of document.querySelectorAll("main svg.icon")) {
      const { width } = icon.getBoundingClientRect();
      if (width > 0 && width < 20) found.push(`an icon of ${describe(icon.closest("button") ?? icon)} is squeezed to ${Math.round(width)} px`);
    }
    const tiles = Array.from(document.querySelectorAll(".tile")).slice(0, 2);
    if (tiles.length === 2 && tiles[0]!.getBoundingClientRect().top !== tiles[1]!.getBoundingClientRect().top) {
      found.push("the photo grid shows one tile per row");
    }
    return found;
  });
}

// The rail's buttons in order: Photos, Phone, Review, History, Info, Language.
const railButton = (page: Page, index: number) => page.getByRole("navigation").getByRole("button").nth(index);

async function openLanguageMenu(page: Page) {
  await railButton(page, 5).click();
  const menu = page.locator(".language-menu");
  await menu.waitFor();
  // The pop-over is placed after its first layout; wait for it to settle beside the rail.
  await expect.poll(async () => (await menu.boundingBox())!.x).toBeGreaterThanOrEqual(100);
  return menu;
}

// The pop-over lies wholly inside the window, beside the rail, every entry readable, and the rail
// has not scrolled away from its items.
async function expectMenuInPlace(page: Page) {
  const menu = page.locator(".language-menu");
  const box = (await menu.boundingBox())!;
  const window = page.viewportSize()!;
  const rail = (await page.getByRole("navigation").boundingBox())!;
  expect(box.x).toBeGreaterThanOrEqual(rail.x + rail.width);
  expect(box.x + box.width).toBeLessThanOrEqual(window.width);
  expect(box.y).toBeGreaterThanOrEqual(0);
  expect(box.y + box.height).toBeLessThanOrEqual(window.height);
  expect(await page.getByRole("navigation").evaluate((el) => [el.scrollLeft, el.scrollTop])).toEqual([0, 0]);
  const photos = (await railButton(page, 0).boundingBox())!;
  expect(photos.x).toBeGreaterThanOrEqual(rail.x);
  expect(photos.x + photos.width).toBeLessThanOrEqual(rail.x + rail.width);
  const clipped = await menu.locator(".menu-entry").evaluateAll((entries) =>
    entries.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent),
  );
  expect(clipped).toEqual([]);
}

const LANGUAGES = [
  ["en", "English"],
  ["de", "Deutsch"],
  ["fr", "Français"],
  ["es", "Español"],
  ["pt", "Português"],
] as const;

describe("every screen fits the window", () => {
  test.each([420, 1280])("at %i pixels wide in every language", async (width) => {
    const page = await openPage(browser.context(), browser.url(), fullBackend(), { viewport: { width, height: 800 } });
    await page.locator(".tile img").first().waitFor();
    const pictured = width === 420 ? new Set(["de", "fr"]) : new Set(["de"]);
    for (const [code, name] of LANGUAGES) {
      // The picture shows the part of the screen where things used to stick out.
      const shot = async (screen: string, part: string) => {
        if (!pictured.has(code)) return;
        await page.locator(part).first().scrollIntoViewIfNeeded();
        await screenshot(page, `fit-${width}-${code}-${screen}`);
      };
      const menu = await openLanguageMenu(page);
      await expectMenuInPlace(page);
      if (code === "de") await screenshot(page, `language-menu-${width}`);
      await menu.getByRole("button", { name }).click();
      await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);

      await railButton(page, 0).click();
      await page.locator(".tile img").first().waitFor();
      expect(await misfits(page), `${code} photos`).toEqual([]);
      await shot("photos", ".grid");

      await railButton(page, 2).click();
      await page.locator(".rows .row").first().waitFor();
      expect(await misfits(page), `${code} review`).toEqual([]);
      await shot("review", ".rows");
      await page.locator(".card > .button.primary").click();
      await page.locator(".confirm-box").waitFor();
      expect(await misfits(page), `${code} confirmation`).toEqual([]);
      await page.locator(".confirm-box .button.primary").click();
      await page.locator("#results-heading").waitFor();
      expect(await misfits(page), `${code} results`).toEqual([]);
      await shot("results", "#results-heading");
      // The folder without choices: its note and the button to the Phone screen.
      await page.locator(".folder-toggles .chip-toggle").nth(1).click();
      await page.locator(".empty-note .button").waitFor();
      expect(await misfits(page), `${code} review without choices`).toEqual([]);
      await shot("review-empty", ".empty-note");

      await railButton(page, 1).click();
      await page.locator(".rows .row").first().waitFor();
      expect(await misfits(page), `${code} phone`).toEqual([]);
      await shot("phone", ".rows");

      await railButton(page, 3).click();
      await page.locator(".history-entry").first().waitFor();
      expect(await misfits(page), `${code} history`).toEqual([]);
      await shot("history", ".history-entry .card-row");
    }
    await page.close();
  });
});
