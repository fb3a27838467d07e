// Every screen of the real program, in each language, at a wide and a narrow window: nothing
// wider than its card, no sideways scrolling, no English left on a translated page, and the
// language pop-over inside the window with the rail where it was. The state behind the screens
// is made through the commands: a folder with a subfolder, a paired phone, one change applied
// (so History has an entry) and one choice waiting (so Review and the rail's badge have one).
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, test } from "vitest";
import { LANGUAGES, LANGUAGE_NAMES, type Language } from "../../src/texts/table";
import { checkScreen, englishLeftOver, layoutProblems, loadingInView, railItem, railItemBoxes, screenshot, text } from "./browser";
import { BROKEN_NAME, PHOTO_NAMES, VIDEO_NAME } from "./fixtures";
import type { TestHost } from "./host";
import { Phone, sortOnPhone, type Invitation } from "./phone";
import { useProgram } from "./program";

const FOLDER = "Holiday photos";
const SUBFOLDER = "Sorted";
const PHONE = "Pixel 8";
const NAMES = [FOLDER, SUBFOLDER, PHONE, ...PHOTO_NAMES, VIDEO_NAME, BROKEN_NAME];

async function applyWaitingChoices(host: TestHost, folderId: string): Promise<void> {
  const overview = await host.invoke<{ revision: number }>("session_overview", { folderId });
  await host.invoke("confirm_pending_batch", { folderId, expectedRevision: overview.revision });
}

const program = useProgram("brisvale-screens-", async (scratch, host) => {
  await host.scriptPicker([scratch.photos]);
  const folder = await host.invoke<{ id: string }>("choose_folder");
  await host.invoke("create_subfolder", { folderId: folder.id, name: SUBFOLDER });
  await host.invoke("start_pairing_service", { bindHost: "127.0.0.1" });
  const invitation = await host.invoke<{ payloadJson: string }>("create_pairing_invitation", { ttlSecs: null });
  const phone = new Phone(JSON.parse(invitation.payloadJson) as Invitation);
  await phone.pin();
  expect((await phone.pair(PHONE)).status).toBe(200);
  await sortOnPhone(phone, { trash: "beach.jpg" });
  await applyWaitingChoices(host, folder.id);
  // The folder is read again after the change, as the page does after an apply.
  await host.invoke("rescan_folder", { folderId: folder.id });
  await sortOnPhone(phone, { move: "city.jpg", into: SUBFOLDER });
});
let page: Page;

beforeAll(() => {
  ({ page } = program());
});

type Shown = { screen: "photos" | "phone" | "review" | "history" | "info"; railLabel: (l: Language) => string; ready: (l: Language) => Promise<void> };

const SCREENS: Shown[] = [
  {
    screen: "photos",
    railLabel: (l) => text(l, "nav.photos"),
    ready: async () => {
      await page.locator(".grid .tile").first().waitFor();
      // Tiles ask for their preview when they come into view; those in view must have settled.
      await expect.poll(() => loadingInView(page), { timeout: 30_000 }).toBe(0);
    },
  },
  {
    screen: "phone",
    railLabel: (l) => text(l, "nav.phone"),
    ready: async () => {
      await page.locator(".row-name", { hasText: PHONE }).waitFor();
    },
  },
  {
    screen: "review",
    railLabel: (l) => text(l, "nav.review"),
    ready: async () => {
      await page.locator(".rows .row").first().waitFor();
    },
  },
  {
    screen: "history",
    railLabel: (l) => text(l, "nav.history"),
    ready: async () => {
      await page.locator(".history-entry").first().waitFor();
    },
  },
  {
    screen: "info",
    railLabel: (l) => text(l, "info.label"),
    ready: async (l) => {
      await page.getByRole("heading", { level: 2, name: text(l, "info.title") }).waitFor();
    },
  },
];

// Opens the language pop-over from the rail, checks where it stands, and chooses `language`.
async function chooseLanguage(current: Language, language: Language, name: string): Promise<void> {
  const rail = page.getByRole("navigation");
  const railBefore = (await rail.boundingBox())!;
  const itemsBefore = await railItemBoxes(page);
  await page.locator(".rail-foot .rail-item", { hasText: text(current, "lang.label") }).click();
  const menu = page.locator(".language-menu");
  await menu.waitFor();
  await screenshot(page, name);
  // Soft checks: a misplaced pop-over is reported, and the round through the screens goes on.
  const box = (await menu.boundingBox())!;
  const viewport = page.viewportSize()!;
  expect.soft({ left: box.x, top: box.y, right: box.x + box.width, bottom: box.y + box.height }, `${name}: inside the window`).toSatisfy(
    (edges: { left: number; top: number; right: number; bottom: number }) =>
      edges.left >= 0 && edges.top >= 0 && edges.right <= viewport.width && edges.bottom <= viewport.height,
  );
  expect.soft(await rail.boundingBox(), `${name}: the rail stays`).toEqual(railBefore);
  expect.soft(await railItemBoxes(page), `${name}: the rail's entries stay in view`).toEqual(itemsBefore);
  expect.soft(railBefore.x, `${name}: the rail at the window's edge`).toBe(0);
  await menu.getByRole("button", { name: LANGUAGE_NAMES[language] }).click();
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(language);
}

// Neither is the layout check: a word wider than its card is reported, and so is the sideways scroll.
async function layoutCheckSeesOverflow(): Promise<void> {
  await page.locator(".card").first().evaluate((card) => {
    const wide = document.createElement("p");
    wide.id = "too-wide";
    wide.textContent = "W".repeat(400);
    card.append(wide);
  });
  const problems = await layoutProblems(page);
  await page.locator("#too-wide").evaluate((el) => el.remove());
  expect.soft(problems.some((problem) => problem.includes("WWWW"))).toBe(true);
}

describe.sequential("every screen", () => {
  let current: Language = "en";
  for (const width of [1280, 420]) {
    for (const language of LANGUAGES) {
      test(`${language} at ${width} px`, async () => {
        await page.setViewportSize({ width, height: 800 });
        await chooseLanguage(current, language, `real-${width}-${language}-language-menu`);
        current = language;
        for (const shown of SCREENS) {
          await railItem(page, shown.railLabel(language)).click();
          await page.getByRole("heading", { level: 1, name: text(language, `title.${shown.screen}`) }).waitFor();
          await shown.ready(language);
          await checkScreen(page, `real-${width}-${language}-${shown.screen}`, language, NAMES);
          // The language check is not blind: the English page read as French is full of English.
          if (language === "en") expect.soft(await englishLeftOver(page, "fr", NAMES)).not.toEqual([]);
          if (language === "en" && shown.screen === "info") await layoutCheckSeesOverflow();
        }
      });
    }
  }
});
