import { describe, expect, test } from "vitest";
import { operationEntry } from "../../src/testing/operationEntry";
import { FakeBackend, ok, openPage, screenshot, useBrowser } from "./harness";

const browser = useBrowser();

// Entries as list_operations gives them: an applied trash change with a very long file name, and
// an interrupted move that can be checked.
function historyBackend() {
  return new FakeBackend()
    .on("list_folders", () => ok([]))
    .on("disk_access_blocked", () => ok(false))
    .on("list_operations", () =>
      ok([
        operationEntry("a", { filename: "IMG_20250101_120000_a_file_name_far_too_long_for_any_row_of_the_history_list.jpg" }),
        operationEntry("b", { filename: "IMG_0002.jpg", kind: "move", destination: "Trips", state: "in_flight", canUndo: false, canReconcile: true, trashLocation: null, completedAt: null }),
      ]),
    );
}

describe("the History screen's layout", () => {
  test.each([
    [1280, true],
    [760, false],
  ])("at %i pixels wide the rows stay inside their card; pills show: %s", async (width, pills) => {
    const page = await openPage(browser.context(), browser.url(), historyBackend(), { viewport: { width, height: 800 } });
    await page.getByRole("button", { name: "History" }).click();
    await page.getByText("IMG_0002.jpg").waitFor();
    const card = (await page.getByRole("region", { name: "Recent activity" }).boundingBox())!;
    for (const row of await page.locator(".history-entry").all()) {
      const box = (await row.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(card.x + card.width + 0.5);
    }
    expect(await page.locator(".pill").first().isVisible()).toBe(pills);
    await screenshot(page, `history-${width}`);
    await page.close();
  });
});
