import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { FakeBackend, fail, folderId, folderView, jpegDataUrl, ok, openPage, screenshot, useBrowser } from "./harness";

const browser = useBrowser();

const tile = jpegDataUrl("tile");
const detail = jpegDataUrl("detail");

function photoBackend(folders: ReturnType<typeof folderView>[]) {
  return new FakeBackend()
    .on("list_folders", () => ok(folders))
    .on("list_subfolders", () => ok(["Keep", "Trips"]))
    .on("disk_access_blocked", () => ok(false))
    .on("session_overview", (args) =>
      ok({
        sessionId: "session-" + args.folderId,
        folderId: args.folderId,
        folderName: "x",
        revision: 1,
        imageCount: 0,
        state: "inPlace",
        keptAside: 0,
        destinations: [],
        pending: [],
      }),
    )
    .on("image_preview", (args) =>
      args.detail ? ok({ dataUrl: detail, width: 1200, height: 800 }) : ok({ dataUrl: tile, width: 240, height: 180 }),
    );
}

async function tiles(page: Page) {
  return page.getByRole("button", { name: /^Inspect / }).count();
}

describe("outside the desktop shell", () => {
  test("invokes nothing and shows the notices", async () => {
    const backend = photoBackend([]);
    const page = await openPage(browser.context(), browser.url(), backend, { shell: false });
    await expect.poll(() => page.getByText("Open the desktop app to choose folders.").isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Choose a folder" }).isDisabled()).toBe(true);
    await screenshot(page, "photos-outside-shell");
    await page.getByRole("button", { name: "Review" }).click();
    await page.getByText("Open the desktop app to review changes.").waitFor();
    await screenshot(page, "review-outside-shell");
    await page.getByRole("button", { name: "Phone" }).click();
    await page.getByText("Open the desktop app to connect a phone.").waitFor();
    await page.getByRole("button", { name: "History" }).click();
    await page.getByText("Open the desktop app to see your history.").waitFor();
    expect(backend.calls).toEqual([]);
    await page.close();
  });
});

describe("folders", () => {
  test("restores the list, then chooses, rescans and removes folders", async () => {
    const a = folderView(folderId(1), "Holidays", 3);
    const b = folderView(folderId(2), "Garden", 2, { skipped: 2 });
    let choice: unknown = null;
    const open = [a];
    const backend = photoBackend(open)
      .on("choose_folder", () => {
        if (choice instanceof Error) return fail(choice.message);
        if (choice === b && !open.includes(b)) open.push(b);
        return ok(choice);
      })
      .on("rescan_folder", (args) => (args.folderId === b.id ? fail("This item could not be read safely.") : ok({ ...a, images: a.images.slice(0, 1) })))
      .on("revoke_folder", () => ok(null));
    const page = await openPage(browser.context(), browser.url(), backend);
    await page.getByRole("button", { name: /Holidays/, pressed: true }).waitFor();
    await page.getByText("Keep", { exact: true }).waitFor();
    await screenshot(page, "photos-one-folder");

    // A cancelled picker changes nothing and shows no error.
    await page.getByRole("button", { name: "Add a folder" }).click();
    await expect.poll(() => backend.callsOf("choose_folder").length).toBe(1);
    await expect.poll(() => page.getByRole("button", { name: "Add a folder" }).isEnabled()).toBe(true);
    expect(await page.getByRole("alert").count()).toBe(0);

    choice = b;
    await page.getByRole("button", { name: "Add a folder" }).click();
    await page.getByRole("button", { name: /Garden/, pressed: true }).waitFor();
    await page.getByText("Your originals are never changed here. Some files could not be shown.").waitFor();

    // Choosing a folder that is already listed replaces its card.
    await page.getByRole("button", { name: "Add a folder" }).click();
    await expect.poll(() => backend.callsOf("choose_folder").length).toBe(3);
    await expect.poll(() => page.getByRole("button", { name: /Garden/ }).count()).toBe(1);

    // A failed choice shows the page's sentence with the back end's as tooltip, and reloads the list.
    choice = new Error("Eight folders are already open. Remove access to one before choosing another.");
    const listed = backend.callsOf("list_folders").length;
    await page.getByRole("button", { name: "Add a folder" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("This folder can’t be opened. Choose a folder on this computer, not on a network or shared drive.");
    expect(await alert.getAttribute("title")).toBe("Eight folders are already open. Remove access to one before choosing another.");
    await expect.poll(() => backend.callsOf("list_folders").length).toBe(listed + 1);
    await screenshot(page, "photos-choose-failed");

    // A failed rescan empties the folder's photos in the page only.
    await page.getByRole("button", { name: "Check again" }).click();
    await page.getByText("No photos found here. Choose another folder, or check again after adding photos.").waitFor();
    await page.getByRole("button", { name: /Garden.*0 photos/ }).waitFor();
    expect(await page.getByRole("alert").textContent()).toBe("The folder could not be opened.");

    // A successful rescan replaces the card and clears the page error.
    await page.getByRole("button", { name: /Holidays/ }).click();
    await page.getByRole("button", { name: "Check again" }).click();
    await page.getByRole("button", { name: /Holidays.*1 photo$/ }).waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);

    // Removing asks first; the remaining folder takes over the selection.
    await page.getByRole("button", { name: "Remove folder" }).click();
    const dialog = page.getByRole("dialog", { name: "Remove “Holidays”?" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await screenshot(page, "photos-remove-dialog");
    await dialog.getByRole("button", { name: "Remove folder" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: /Garden/, pressed: true }).waitFor();
    expect(backend.callsOf("revoke_folder")).toEqual([{ name: "revoke_folder", args: { folderId: a.id } }]);

    await page.getByRole("button", { name: "Remove folder" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Remove folder" }).click();
    await page.getByRole("heading", { name: "No folders yet" }).waitFor();
    expect(await page.getByRole("button", { name: "Add a folder" }).count()).toBe(0);
    await screenshot(page, "photos-empty");
    await page.close();
  });
});

describe("new folder", () => {
  test("creates a subfolder from the selected card, all by keyboard", async () => {
    const trips = folderView(folderId(4), "Trips", 2);
    const backend = photoBackend([trips]).on("create_subfolder", (args) =>
      args.name === "Keep" ? { ok: false, error: "already_exists" } : ok(["Keep", "Trips", String(args.name).trim()]),
    );
    const page = await openPage(browser.context(), browser.url(), backend);
    await page.getByText("Keep", { exact: true }).waitFor();
    const newFolder = page.getByRole("button", { name: "New folder" });
    await newFolder.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "New folder in “Trips”" });
    await dialog.waitFor();
    // The dialog moves the focus to its field after it appears; typing before that loses keys.
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("new-folder-name");
    await page.keyboard.type("Keep");
    await page.keyboard.press("Enter");
    await dialog.getByText("A folder or file with this name already exists.").waitFor();
    await screenshot(page, "photos-new-folder-exists");
    await page.keyboard.press("Control+A");
    await page.keyboard.type(" Best of 2025 ");
    await page.keyboard.press("Enter");
    await page.getByRole("status").getByText("Folder Best of 2025 created. Your phone can use it now.").waitFor();
    expect(await dialog.count()).toBe(0);
    expect(backend.callsOf("create_subfolder").map((c) => c.args.name)).toEqual(["Keep", " Best of 2025 "]);
    await page.getByText("Best of 2025", { exact: true }).waitFor();
    // The focus went back to the button that opened the dialog, and its tooltip shows at once.
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("New folder");
    await screenshot(page, "photos-folder-created");
    await page.close();
  });
});

describe("new folder name", () => {
  test("typing takes 100 characters, emoji included, and no more", async () => {
    const trips = folderView(folderId(4), "Trips", 1);
    const backend = photoBackend([trips]).on("create_subfolder", (args) => ok(["Keep", "Trips", String(args.name)]));
    const page = await openPage(browser.context(), browser.url(), backend);
    await page.getByRole("button", { name: "New folder" }).click();
    const field = page.getByLabel("Folder name");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("new-folder-name");
    // Each of these takes two UTF-16 units.
    await page.keyboard.insertText("\u{1F4F7}".repeat(60));
    expect([...(await field.inputValue())]).toHaveLength(60);
    await page.keyboard.insertText("x".repeat(50));
    expect([...(await field.inputValue())]).toHaveLength(100);
    await page.keyboard.press("Enter");
    await page.getByRole("status").waitFor();
    expect(backend.callsOf("create_subfolder").map((c) => [...String(c.args.name)].length)).toEqual([100]);
    await page.close();
  });
});

describe("preview grid", () => {
  test("pages by 48, asks for previews lazily, and opens the inspector with zoom", async () => {
    const big = folderView(folderId(3), "Camera roll", 130);
    const backend = photoBackend([big]);
    const page = await openPage(browser.context(), browser.url(), backend);
    await page.getByRole("button", { name: /Camera roll/ }).waitFor();
    expect(await tiles(page)).toBe(48);
    const more = page.getByRole("button", { name: /^Show more photos/ });
    expect(await more.textContent()).toBe("Show more photos (82 remaining)");

    // Only tiles near the visible area ask for their preview.
    await expect.poll(() => page.locator(".tile img").count()).toBeGreaterThan(0);
    const asked = backend.callsOf("image_preview").length;
    expect(asked).toBeLessThan(48);
    expect(backend.callsOf("image_preview").every((c) => c.args.detail === false)).toBe(true);
    await screenshot(page, "photos-grid");

    // Each step shows once the page has drawn it: the state is waited for, not read once.
    await more.click();
    await expect.poll(() => tiles(page)).toBe(96);
    await expect.poll(() => more.textContent()).toBe("Show more photos (34 remaining)");
    await more.click();
    await expect.poll(() => tiles(page)).toBe(130);
    await expect.poll(() => more.count()).toBe(0);

    await page.getByRole("button", { name: "Inspect IMG_0130.jpg" }).scrollIntoViewIfNeeded();
    await expect.poll(() => backend.callsOf("image_preview").some((c) => c.args.imageId === big.images[129]!.id)).toBe(true);
    const requested = backend.callsOf("image_preview").map((c) => c.args.imageId);
    expect(new Set(requested).size).toBe(requested.length);

    await page.getByRole("button", { name: "Inspect IMG_0002.jpg" }).click();
    const inspector = page.getByRole("dialog", { name: "IMG_0002.jpg" });
    await inspector.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Close preview");
    await inspector.locator(".stage img").waitFor();
    expect(backend.calls.at(-1)).toEqual({ name: "image_preview", args: { folderId: big.id, imageId: big.images[1]!.id, detail: true } });

    const level = inspector.locator(".zoom-level");
    expect(await level.textContent()).toBe("100%");
    for (const expected of ["150%", "225%", "338%"]) {
      await page.keyboard.press("+");
      await expect.poll(() => level.textContent()).toBe(expected);
    }
    await screenshot(page, "photos-inspector-zoomed");
    for (let i = 0; i < 3; i++) await page.keyboard.press("=");
    await expect.poll(() => level.textContent()).toBe("800%");
    await expect.poll(() => inspector.getByRole("button", { name: "Zoom in" }).isDisabled()).toBe(true);
    await page.keyboard.press("0");
    await expect.poll(() => level.textContent()).toBe("100%");
    await expect.poll(() => inspector.getByRole("button", { name: "Zoom out" }).isDisabled()).toBe(true);
    await inspector.getByRole("button", { name: "Zoom in" }).click();
    await page.keyboard.press("-");
    await expect.poll(() => level.textContent()).toBe("100%");
    await expect.poll(() => inspector.locator(".stage img").getAttribute("style")).toContain("translate(0px, 0px) scale(1)");

    // Double click zooms to 250 % about the pointer and back; dragging moves the zoomed photo.
    const stage = inspector.locator(".stage");
    const box = (await stage.boundingBox())!;
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    const img = inspector.locator(".stage img");
    // The offset and scale the viewer applies, rounded to whole pixels (the pointer sits on a
    // fractional centre).
    const transform = async () => {
      const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\) scale\(([\d.]+)\)/.exec((await img.getAttribute("style")) ?? "")!;
      return [Math.round(Number(m[1])), Math.round(Number(m[2])), Number(m[3])];
    };
    await page.mouse.move(cx, cy);
    await page.mouse.wheel(0, 120);
    expect(await level.textContent()).toBe("100%");
    await page.mouse.dblclick(cx + 100, cy);
    await expect.poll(() => level.textContent()).toBe("250%");
    // The point under the pointer stays put: x' = px - px·2.5.
    const [x0, y0] = await transform();
    expect(Math.abs(x0! + 150)).toBeLessThanOrEqual(2);
    expect(Math.abs(y0!)).toBeLessThanOrEqual(2);
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 40, cy + 30, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => transform()).toEqual([x0! + 40, y0! + 30, 2.5]);
    // A drag that ends over the backdrop leaves the inspector open.
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx, box.y + box.height + 70, { steps: 4 });
    await page.mouse.move(cx, cy, { steps: 4 });
    await page.mouse.move(5, cy, { steps: 2 });
    await page.mouse.up();
    expect(await inspector.count()).toBe(1);
    // The wheel alone moves the zoomed photo (here up by 50, well inside the clamp).
    const [xd, yd] = await transform();
    await page.mouse.move(cx, cy);
    await page.mouse.wheel(0, 50);
    await expect.poll(() => transform()).toEqual([xd, yd! - 50, 2.5]);
    await page.mouse.dblclick(cx, cy);
    await expect.poll(() => level.textContent()).toBe("100%");
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await expect.poll(() => level.textContent()).toBe("272%");

    await page.keyboard.press("Escape");
    await inspector.waitFor({ state: "detached" });
    await page.close();
  });
});
