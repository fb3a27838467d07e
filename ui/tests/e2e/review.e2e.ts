import { describe, expect, test } from "vitest";
import { FakeBackend, fail, folderId, folderView, jpegDataUrl, ok, openPage, screenshot, useBrowser } from "./harness";

const browser = useBrowser();

type Pending = { imageId: string; filename: string; action: "keep" | "skip" | "delete"; destination: string | null; applicable: boolean };

// A back end whose review session changes the way the real one does: discarding drops a decision
// and raises the revision; a confirmation with a stale revision is refused. A revision put in
// `phoneChange` is what the phone's edits make of the session just as the next confirmation comes,
// so that no poll of the screen can have seen it first, however slow the machine.
function reviewBackend() {
  const phoneChange: { revision: number | null } = { revision: null };
  const folders = [folderView(folderId(1), "Holidays", 6), folderView(folderId(2), "Garden", 2)];
  const holidays = folders[0]!;
  const sessions = new Map<string, { revision: number; pending: Pending[] }>([
    [
      holidays.id,
      {
        revision: 7,
        pending: [
          { imageId: holidays.images[0]!.id, filename: "IMG_0001.jpg", action: "delete", destination: null, applicable: true },
          { imageId: holidays.images[1]!.id, filename: "IMG_0002.jpg", action: "keep", destination: "Best of", applicable: true },
          { imageId: holidays.images[2]!.id, filename: "IMG_0003.jpg", action: "delete", destination: null, applicable: true },
          { imageId: holidays.images[3]!.id, filename: "IMG_0004.jpg", action: "skip", destination: null, applicable: false },
        ],
      },
    ],
    [folders[1]!.id, { revision: 1, pending: [] }],
  ]);
  const backend = new FakeBackend()
    .on("list_folders", () => ok(folders))
    .on("list_subfolders", () => ok(["Best of"]))
    .on("disk_access_blocked", () => ok(false))
    .on("image_preview", () => ok({ dataUrl: jpegDataUrl("tile"), width: 240, height: 180 }))
    .on("session_overview", (args) => {
      const folder = folders.find((f) => f.id === args.folderId)!;
      const session = sessions.get(folder.id)!;
      return ok({
        sessionId: "session-" + folder.id,
        folderId: folder.id,
        folderName: folder.name,
        revision: session.revision,
        imageCount: folder.images.length,
        state: "inPlace",
        keptAside: 0,
        destinations: folder === holidays ? [{ id: "Best-of", name: "Best of" }] : [],
        pending: session.pending,
      });
    })
    .on("discard_pending_decision", (args) => {
      const session = sessions.get(String(args.folderId))!;
      session.pending = session.pending.filter((p) => p.imageId !== args.imageId);
      session.revision++;
      return ok(null);
    })
    .on("confirm_pending_batch", (args) => {
      const session = sessions.get(String(args.folderId))!;
      if (phoneChange.revision !== null) {
        session.revision = phoneChange.revision;
        phoneChange.revision = null;
      }
      if (args.expectedRevision !== session.revision) {
        return fail("The pending changes were updated since you reviewed them. Review them again.");
      }
      const applied = session.pending.filter((p) => p.applicable && p.action !== "skip");
      session.pending = session.pending.filter((p) => !applied.includes(p));
      session.revision++;
      return ok(
        applied.map((p, i) =>
          i === 0
            ? { operationId: "desktop-" + i, filename: p.filename, status: "failed", code: "changed_since_review", message: "This photo changed after it was reviewed." }
            : { operationId: "desktop-" + i, filename: p.filename, status: "applied", code: null, message: "Done. This change can be undone from Safety & Undo." },
        ),
      );
    });
  return { backend, holidays, phoneChange };
}

describe("review", () => {
  test("discards a choice, then confirms the rest and shows each result", async () => {
    const { backend, holidays, phoneChange } = reviewBackend();
    const page = await openPage(browser.context(), browser.url(), backend);
    const badge = page.getByRole("button", { name: "Review, 3 waiting" });
    await badge.waitFor();
    await badge.click();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Review changes");

    const session = page.getByRole("region", { name: "Session for Holidays" });
    await session.waitFor();
    expect(await session.getByText("6 photos · 3 choices to review").count()).toBe(1);
    await page.getByRole("button", { name: "Apply 3 changes (move 2 to Trash)…" }).waitFor();
    expect(await page.getByText("Move to Best of").count()).toBe(1);
    expect(await page.getByText("Photos you kept in place need no change.").count()).toBe(1);
    await screenshot(page, "review-choices");

    await page.getByRole("listitem").filter({ hasText: "IMG_0003.jpg" }).getByRole("button", { name: "Remove choice" }).click();
    await page.getByRole("button", { name: "Apply 2 changes (move 1 to Trash)…" }).waitFor();
    await page.getByRole("button", { name: "Review, 2 waiting" }).waitFor();
    expect(backend.callsOf("discard_pending_decision")).toEqual([
      { name: "discard_pending_decision", args: { folderId: holidays.id, imageId: holidays.images[2]!.id } },
    ]);

    // The phone changes its choices behind the screen's back: the confirmation is refused.
    phoneChange.revision = 20;
    await page.getByRole("button", { name: "Apply 2 changes (move 1 to Trash)…" }).click();
    const box = page.getByRole("group", { name: "Confirm changes" });
    await box.getByText("Apply these 2 changes now?").waitFor();
    await screenshot(page, "review-confirm");
    await box.getByRole("button", { name: "Apply changes" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("The changes could not be applied. Nothing was changed.");
    expect(await alert.getAttribute("title")).toBe("The pending changes were updated since you reviewed them. Review them again.");
    expect(await box.count()).toBe(0);
    await screenshot(page, "review-apply-refused");

    await page.getByRole("button", { name: "Apply 2 changes (move 1 to Trash)…" }).click();
    await box.getByRole("button", { name: "Apply changes" }).click();
    const results = page.getByRole("region", { name: "Results" });
    await results.waitFor();
    expect(await results.getByRole("listitem").allTextContents()).toEqual([
      "IMG_0001.jpgThis one needs your attention. Nothing was lost.Needs attention",
      "IMG_0002.jpgDone.Done",
    ]);
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.getByText("No phone choices yet. Photos you sort on your phone will show up here.").waitFor();
    const confirms = backend.callsOf("confirm_pending_batch").map((c) => c.args);
    expect(confirms).toEqual([
      { folderId: holidays.id, expectedRevision: 8 },
      { folderId: holidays.id, expectedRevision: 20 },
    ]);
    await screenshot(page, "review-results");

    // The other folder: no choices, results cleared.
    await page.getByRole("group", { name: "Folders" }).getByRole("button", { name: "Garden" }).click();
    await page.getByRole("region", { name: "Session for Garden" }).waitFor();
    expect(await results.count()).toBe(0);
    await page.getByText("Garden has no subfolders yet. Create one on this computer so photos can be moved into it.").waitFor();
    await page.close();
  });
});

describe("languages", () => {
  test("the system language is used, and choosing another changes every text at once", async () => {
    const { backend } = reviewBackend();
    const page = await openPage(browser.context(), browser.url(), backend, { languages: ["de-AT", "en"] });
    await page.getByRole("heading", { level: 1, name: "Ihre Fotoordner" }).waitFor();
    // The page's language attribute follows the texts once they have rendered.
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("de");
    await page.getByRole("button", { name: "Prüfen, 3 warten" }).waitFor();
    await screenshot(page, "photos-de");

    for (const [code, name, title, review] of [
      ["fr", "Français", "Vos dossiers de photos", "Vérifier, 3 en attente"],
      ["es", "Español", "Tus carpetas de fotos", "Revisar, 3 en espera"],
      ["pt", "Português", "Suas pastas de fotos", "Revisar, 3 aguardando"],
      ["en", "English", "Your photo folders", "Review, 3 waiting"],
    ] as const) {
      await page.locator(".language > button").click();
      const menu = page.locator(".language-menu");
      await menu.getByRole("button", { name }).click();
      await page.getByRole("heading", { level: 1, name: title }).waitFor();
      await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);
      expect(await page.getByRole("button", { name: review }).count()).toBe(1);
      expect(await menu.count()).toBe(0);
      if (code !== "en") {
        // An open dialog follows the language too.
        await page.getByRole("button", { name: /IMG_0001.jpg/ }).first().click();
        await page.getByRole("dialog", { name: "IMG_0001.jpg" }).waitFor();
        await screenshot(page, `inspector-${code}`);
        await page.keyboard.press("Escape");
        await page.getByRole("button", { name: review }).click();
        await page.getByRole("region").first().waitFor();
        await screenshot(page, `review-${code}`);
        await page.getByRole("navigation").getByRole("button").first().click();
      }
    }
    expect(await page.evaluate(() => localStorage.getItem("brisvale.language"))).toBe("en");

    // The menu marks the stored preference, and a reload keeps it.
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Your photo folders" }).waitFor();
    await page.locator(".language > button").click();
    expect(await page.locator(".language-menu [aria-pressed=true]").textContent()).toBe("English");
    await screenshot(page, "language-menu");
    await page.keyboard.press("Escape");
    expect(await page.locator(".language-menu").count()).toBe(0);
    await page.close();
  });
});
