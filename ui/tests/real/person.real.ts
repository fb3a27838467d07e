// A person's whole round through the real program: choose a folder, make a subfolder, pair a
// phone from the drawn code, let the phone sort, review and apply, undo from the history, remove
// the phone and stop pairing. The disk is checked after each change.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, test } from "vitest";
import { railItem, readQrCode, screenshot, text, tileImageWidth } from "./browser";
import { BROKEN_NAME, PHOTO_NAMES, VIDEO_NAME, type Scratch } from "./fixtures";
import type { TestHost } from "./host";
import { Phone, sortOnPhone, type Invitation } from "./phone";
import { useProgram } from "./program";

const t = (key: Parameters<typeof text>[1], values?: Record<string, string | number>) => text("en", key, values);

const program = useProgram("brisvale-person-");
let scratch: Scratch;
let host: TestHost;
let page: Page;
let phone: Phone;

beforeAll(() => {
  ({ scratch, host, page } = program());
});

const trashFiles = () => join(scratch.dataHome, "Trash", "files");
const trashInfo = () => join(scratch.dataHome, "Trash", "info");

describe.sequential("a person's round", () => {
  test("the chosen folder shows real previews, the video's poster and the note of a file that is no picture", async () => {
    await host.scriptPicker([scratch.photos]);
    await page.getByRole("button", { name: t("common.chooseFolder") }).click();
    await page.getByRole("button", { name: /^Holiday photos/ }).waitFor();
    for (const name of [...PHOTO_NAMES, VIDEO_NAME]) {
      await expect.poll(() => tileImageWidth(page, name), { timeout: 30_000, message: name }).toBeGreaterThan(0);
    }
    const broken = page.locator(".tile").filter({ hasText: BROKEN_NAME }).locator(".preview-error");
    await expect.poll(() => broken.textContent(), { timeout: 30_000 }).toBe(t("preview.unavailable"));
    // The back end's own sentence stays at hand as the tooltip.
    expect((await broken.getAttribute("title"))?.length ?? 0).toBeGreaterThan(0);
    await screenshot(page, "real-photos");
  });

  test("a subfolder made on the Photos screen is on the disk and listed", async () => {
    await page.getByRole("button", { name: t("photos.newFolder") }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("textbox").fill("Sorted");
    await screenshot(page, "real-new-folder");
    await dialog.getByRole("button", { name: t("photos.create") }).click();
    await page.getByText(t("photos.created", { name: "Sorted" })).waitFor();
    await page.locator(".subfolders .chip", { hasText: "Sorted" }).waitFor();
    expect(existsSync(join(scratch.photos, "Sorted"))).toBe(true);
  });

  test("the Phone screen pairs at the offered address a phone that read the drawn code", async () => {
    const status = await host.invoke<{ suggestedAddress: string | null }>("pairing_service_status");
    expect(status.suggestedAddress).toBe("127.0.0.1");

    await railItem(page, t("nav.phone")).click();
    await page.getByRole("button", { name: t("title.phone") }).click();
    const code = page.getByRole("img", { name: t("pair.qrLabel") });
    await code.waitFor();
    await screenshot(page, "real-phone-code");
    const read = await readQrCode(code);
    expect(read).not.toBeNull();
    const invitation = JSON.parse(read!) as Invitation;
    expect(invitation.endpoint).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/);
    expect(invitation.certificateFingerprint).toMatch(/^[0-9a-f]{64}$/);

    phone = new Phone(invitation);
    await phone.pin();
    const paired = await phone.pair("Pixel 8");
    expect(paired.status, JSON.stringify(paired.body)).toBe(200);
    // The screen notices the new phone by itself: the code gives way to the list.
    await page.getByRole("region", { name: t("pair.connected") }).waitFor({ timeout: 30_000 });
    await page.locator(".row-name", { hasText: "Pixel 8" }).waitFor();
    expect(await code.count()).toBe(0);
    await expect.poll(() => page.locator(".phone-line").textContent()).toBe(t("rail.phones_one", { count: 1 }));
    // A second redemption of the same one-time code is refused.
    const again = new Phone(invitation);
    await again.pin();
    expect((await again.pair("Another phone")).status).not.toBe(200);
    await screenshot(page, "real-phone-list");
  });

  test("the phone's choices reach the rail's badge and the Review screen, and applying them changes the disk", async () => {
    await sortOnPhone(phone, { trash: "beach.jpg", move: "city.jpg", into: "Sorted" });
    // The rail asks again every 10 s; it shows the two choices without being touched.
    await expect.poll(() => page.locator(".rail .badge").textContent(), { timeout: 30_000 }).toBe("2");
    await railItem(page, t("nav.review")).click();
    const rows = page.locator(".rows .row");
    await expect.poll(() => rows.count()).toBe(2);
    const line = (name: string) => rows.filter({ hasText: name }).locator(".muted").textContent();
    expect(await line("beach.jpg")).toBe(t("action.trash"));
    expect(await line("city.jpg")).toBe(t("action.move", { name: "Sorted" }));
    await screenshot(page, "real-review");

    const apply = `${t("session.apply_other", { count: 2 })} ${t("session.applyTrash", { count: 1 })}`;
    await page.getByRole("button", { name: apply }).click();
    const confirm = page.getByRole("group", { name: t("session.confirmLabel") });
    await confirm.getByText(t("session.confirmTitle_other", { count: 2 })).waitFor();
    await screenshot(page, "real-review-confirm");
    await confirm.getByRole("button", { name: t("session.applyNow") }).click();
    const results = page.getByRole("region", { name: t("session.results") });
    await results.waitFor({ timeout: 30_000 });
    await expect.poll(() => results.getByText(t("session.itemApplied")).count()).toBe(2);
    await screenshot(page, "real-review-results");

    // The photo is in the Trash with its record of where it came from; the other in the subfolder.
    expect(existsSync(join(scratch.photos, "beach.jpg"))).toBe(false);
    const inTrash = readdirSync(trashFiles());
    expect(inTrash).toHaveLength(1);
    expect(readFileSync(join(trashFiles(), inTrash[0]!)).equals(scratch.originals.get("beach.jpg")!)).toBe(true);
    const info = readFileSync(join(trashInfo(), inTrash[0]! + ".trashinfo"), "utf8");
    expect(info).toMatch(/^\[Trash Info\]\n/);
    expect(info).toContain("Path=" + encodeURI(join(scratch.photos, "beach.jpg")));
    expect(info).toMatch(/\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n?/);
    expect(existsSync(join(scratch.photos, "city.jpg"))).toBe(false);
    expect(readFileSync(join(scratch.photos, "Sorted", "city.jpg")).equals(scratch.originals.get("city.jpg")!)).toBe(true);
    await expect.poll(() => page.locator(".rail .badge").count()).toBe(0);
  });

  test("the Photos screen shows the folder as it now is", async () => {
    await railItem(page, t("nav.photos")).click();
    const names = page.locator(".grid .tile-name");
    await expect.poll(async () => (await names.allTextContents()).sort(), { timeout: 30_000 }).toEqual(
      [BROKEN_NAME, VIDEO_NAME, "forest.png"].sort(),
    );
    await page.getByRole("button", { name: /^Holiday photos/ }).getByText(t("photos.count_other", { count: 3 })).waitFor();
    for (const name of [VIDEO_NAME, "forest.png"]) {
      await expect.poll(() => tileImageWidth(page, name), { timeout: 30_000, message: name }).toBeGreaterThan(0);
    }
    await screenshot(page, "real-photos-after-apply");
  });

  test("History lists both changes, and Undo brings the trashed photo back with the same bytes", async () => {
    await railItem(page, t("nav.history")).click();
    const activity = page.getByRole("region", { name: t("history.activity") });
    const entries = activity.locator(".history-entry");
    await expect.poll(() => entries.count()).toBe(2);
    const trashed = entries.filter({ hasText: "beach.jpg" });
    const moved = entries.filter({ hasText: "city.jpg" });
    await trashed.getByText(t("history.trashed"), { exact: false }).first().waitFor();
    await moved.getByText(t("history.moved", { name: "Sorted" }), { exact: false }).first().waitFor();
    await screenshot(page, "real-history");

    await trashed.getByRole("button", { name: t("history.undo") }).click();
    await page.getByText(t("history.replyUndone")).waitFor({ timeout: 30_000 });
    expect(readFileSync(join(scratch.photos, "beach.jpg")).equals(scratch.originals.get("beach.jpg")!)).toBe(true);
    expect(readdirSync(trashFiles())).toEqual([]);
    expect(readdirSync(trashInfo())).toEqual([]);
    await screenshot(page, "real-history-undone");
  });

  test("a phone removed on the Phone screen is refused, and pairing stops", async () => {
    await railItem(page, t("nav.phone")).click();
    await page.locator(".row-name", { hasText: "Pixel 8" }).waitFor();
    await page.getByRole("button", { name: t("pair.remove") }).click();
    const dialog = page.getByRole("dialog", { name: t("pair.removeTitle", { name: "Pixel 8" }) });
    await screenshot(page, "real-phone-remove");
    await dialog.getByRole("button", { name: t("pair.removeConfirm") }).click();
    await page.getByRole("button", { name: t("title.phone") }).waitFor();
    await expect.poll(() => page.locator(".phone-line").textContent()).toBe(t("rail.noPhone"));
    expect((await phone.control("list_sessions")).status).toBe(401);

    // Stopping: a new code is shown, then "Stop" turns the service off and its port is closed.
    await page.getByRole("button", { name: t("title.phone") }).click();
    await page.getByRole("img", { name: t("pair.qrLabel") }).waitFor();
    await page.getByRole("button", { name: t("pair.stop") }).click();
    await page.getByRole("button", { name: t("title.phone") }).waitFor();
    await expect
      .poll(async () => (await host.invoke<{ running: boolean }>("pairing_service_status")).running)
      .toBe(false);
    await expect(phone.pin()).rejects.toThrow(/ECONNREFUSED/);
    await screenshot(page, "real-phone-stopped");
  });
});
