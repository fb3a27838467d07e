import { describe, expect, test } from "vitest";
import { FakeBackend, fail, folderId, folderView, ok, openPage, screenshot, useBrowser } from "./harness";

const browser = useBrowser();

function backend() {
  return new FakeBackend()
    .on("list_folders", () => ok([folderView(folderId(1), "A folder with a rather long name that does not fit", 5)]))
    .on("list_subfolders", () => ok([]))
    .on("disk_access_blocked", () => ok(false))
    .on("image_preview", () => fail("The preview could not be made."))
    .on("session_overview", (args) =>
      ok({ sessionId: "s", folderId: args.folderId, folderName: "A", revision: 1, imageCount: 5, state: "inPlace", keptAside: 0, destinations: [], pending: [] }),
    );
}

describe("layout", () => {
  test("narrow windows shrink the rail and stack the heading", async () => {
    const page = await openPage(browser.context(), browser.url(), backend(), { viewport: { width: 640, height: 720 } });
    await page.getByText("Preview unavailable. Try checking the folder again.").first().waitFor();
    expect((await page.getByRole("navigation", { name: "Main navigation" }).boundingBox())!.width).toBe(100);
    const title = (await page.getByRole("heading", { level: 1 }).boundingBox())!;
    const add = (await page.getByRole("button", { name: "Add a folder" }).boundingBox())!;
    expect(add.y).toBeGreaterThan(title.y + title.height - 1);
    // A failed tile keeps the back end's sentence as its tooltip.
    expect(await page.locator(".preview-error").first().getAttribute("title")).toBe("The preview could not be made.");
    await screenshot(page, "photos-narrow");
    await page.close();
  });

  test("the keyboard reaches the rail with a visible focus ring; reduced motion turns transitions off", async () => {
    const page = await openPage(browser.context(), browser.url(), backend());
    await page.getByRole("button", { name: /^A folder/ }).waitFor();
    await page.keyboard.press("Tab");
    const focused = page.locator(":focus");
    expect(await focused.textContent()).toBe("Photos");
    expect(await focused.evaluate((el) => getComputedStyle(el).outlineStyle)).toBe("solid");
    expect(await focused.evaluate((el) => getComputedStyle(el).outlineColor)).toBe("rgb(91, 75, 158)");
    // The review item, reached by keyboard, opens its screen with the focus on the title.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    // The screen changes after the key press; wait for the focus to arrive rather than read it once.
    await expect.poll(() => page.locator(":focus").textContent()).toBe("Review changes");
    await screenshot(page, "review-empty-by-keyboard");

    const duration = () => page.locator(".rail-item").first().evaluate((el) => getComputedStyle(el).transitionDuration);
    await page.emulateMedia({ reducedMotion: "no-preference" });
    const button = page.locator(".button").first();
    expect(await button.evaluate((el) => getComputedStyle(el).transitionDuration)).not.toBe("0s");
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await button.evaluate((el) => getComputedStyle(el).transitionDuration)).toBe("0s");
    expect(await duration()).toBe("0s");
    await page.close();
  });
});
