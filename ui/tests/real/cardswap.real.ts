// A memory card swapped while the window is open. Two cards (tmpfs mounts kept out of sight, bound
// in turn at one place, which needs root) hold photos of the same names; the folder at the place is
// reviewed on card A by a phone. With card B put in, the Review screen, the rail and the phone show
// nothing of card A's review by their next poll; "Check again" opens card B with card A's decision
// kept aside, and card A put back brings its decision back.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page, Response } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { layoutProblems, railItem, screenshot, text } from "./browser";
import type { Scratch } from "./fixtures";
import { Phone, sortOnPhone, type Invitation } from "./phone";
import { useProgram } from "./program";

const t = (key: Parameters<typeof text>[1], values?: Record<string, string | number>) => text("en", key, values);
const AS_ROOT = process.getuid?.() === 0;

type Cards = { slot: string; a: string; b: string };
const cardsOf = (scratch: Scratch): Cards => ({
  slot: join(scratch.root, "CARD"),
  a: join(scratch.root, "card-a"),
  b: join(scratch.root, "card-b"),
});

function run(program: string, args: string[]): void {
  execFileSync(program, args, { stdio: ["ignore", "ignore", "pipe"] });
}

// The card at the slot is taken out and `card` put in its place.
function swapIn(cards: Cards, card: string): void {
  run("umount", ["-l", cards.slot]);
  run("mount", ["--bind", card, cards.slot]);
}

let phone: Phone;
let sessionId = "";

const program = useProgram("brisvale-cardswap-", async (scratch, host) => {
  if (!AS_ROOT) return;
  const cards = cardsOf(scratch);
  for (const dir of [cards.slot, cards.a, cards.b]) mkdirSync(dir);
  for (const card of [cards.a, cards.b]) run("mount", ["-t", "tmpfs", "-o", "size=16m", "tmpfs", card]);
  // Card A holds the scratch photos; card B photos of the same camera: one of the same name that
  // is another picture, and one of its own.
  for (const name of ["beach.jpg", "city.jpg"]) copyFileSync(join(scratch.photos, name), join(cards.a, name));
  copyFileSync(join(scratch.photos, "forest.png"), join(cards.b, "forest.png"));
  copyFileSync(join(scratch.photos, "city.jpg"), join(cards.b, "beach.jpg"));
  writeFileSync(join(cards.b, "beach.jpg"), "another camera's bytes", { flag: "a" });
  run("mount", ["--bind", cards.a, cards.slot]);

  await host.scriptPicker([cards.slot]);
  await host.invoke("choose_folder");
  await host.invoke("start_pairing_service", { bindHost: "127.0.0.1" });
  const invitation = await host.invoke<{ payloadJson: string }>("create_pairing_invitation", { ttlSecs: null });
  phone = new Phone(JSON.parse(invitation.payloadJson) as Invitation);
  await phone.pin();
  expect((await phone.pair("Pixel 8")).status).toBe(200);
  await sortOnPhone(phone, { trash: "beach.jpg" });
  const sessions = (await phone.control("list_sessions")).body.sessions as { sessionId: string }[];
  sessionId = sessions[0]!.sessionId;
});

let scratch: Scratch;
let page: Page;

beforeAll(() => {
  ({ scratch, page } = program());
});

// Registered after the program's own: the cards go before the scratch folder is removed.
afterAll(() => {
  if (!AS_ROOT || !scratch) return;
  const cards = cardsOf(scratch);
  for (const dir of [cards.slot, cards.a, cards.b]) {
    try {
      run("umount", ["-l", dir]);
    } catch {
      // Not mounted: a step before it failed.
    }
  }
});

const reviewRail = () => railItem(page, t("nav.review"));
const rows = () => page.locator(".rows .row");

// What the phone is shown of the folder: the names it lists, and the decisions it resumes with;
// null where the service answers that the folder is not available.
async function phoneSees(): Promise<{ names: string[] | null; decisions: number | null }> {
  const listed = await phone.control("list_images", { sessionId, cursor: null, limit: 50 });
  const resumed = await phone.control("resume", { sessionId, knownRevision: 0 });
  return {
    names: listed.status === 200 ? (listed.body.images as { filename: string }[]).map((i) => i.filename).sort() : null,
    decisions: resumed.status === 200 ? (resumed.body.decisions as unknown[]).length : null,
  };
}

describe.skipIf(!AS_ROOT).sequential("a card swapped while the window is open", () => {
  test("card A's decision is on the Review screen, the rail and the phone", async () => {
    await reviewRail().click();
    await rows().filter({ hasText: "beach.jpg" }).waitFor();
    expect(await reviewRail().getAttribute("aria-label")).toBe(t("nav.reviewWaiting", { count: 1 }));
    expect(await phoneSees()).toEqual({ names: ["beach.jpg", "city.jpg"], decisions: 1 });
  });

  test("with card B in its place, the next poll shows nothing of card A's review anywhere", async () => {
    // No Refresh is pressed: the screen's own poll finds the folder not in place. The first
    // overview answered after the swap says so; one asked just before it may answer first.
    const states: Promise<unknown>[] = [];
    const keepState = (response: Response) => {
      if (!response.url().endsWith("/__brisvale/invoke/session_overview")) return;
      const stateOf = (envelope: { value?: unknown }) => {
        const value = typeof envelope.value === "string" ? JSON.parse(envelope.value) : envelope.value;
        return (value as { state?: unknown } | null)?.state ?? null;
      };
      states.push(response.json().then(stateOf, () => null));
    };
    page.on("response", keepState);
    swapIn(cardsOf(scratch), cardsOf(scratch).b);
    const sentence = page.getByText(t("photos.driveAway"));
    await sentence.waitFor({ timeout: 60_000 });
    page.off("response", keepState);
    const answered = await Promise.all(states);
    expect(answered.indexOf("away")).toBeGreaterThanOrEqual(0);
    expect(answered.indexOf("away")).toBeLessThanOrEqual(1);
    expect(await rows().count()).toBe(0);
    expect(await page.getByRole("button", { name: /^Apply/ }).count()).toBe(0);
    expect(await reviewRail().getAttribute("aria-label")).toBeNull();
    expect(await reviewRail().textContent()).toBe(t("nav.review"));
    expect(await layoutProblems(page)).toEqual([]);
    await screenshot(page, "real-cardswap-review-away");
    // The phone is refused the folder's listing and its decisions, and can write none.
    expect(await phoneSees()).toEqual({ names: null, decisions: null });
    const refused = await phone.control("set_decision", {
      sessionId,
      decision: { image: "x", revision: 1, expectedImageRevision: "x", action: "delete", destination: null },
    });
    expect(refused.status).not.toBe(200);
  });

  test("the Photos screen says the drive is away, not a count of photos, with Check again", async () => {
    await page.locator(".folder-state").getByRole("button", { name: t("nav.photos") }).click();
    const card = page.getByRole("button", { name: /^CARD/ });
    await expect.poll(() => card.textContent()).toContain(t("photos.notAvailable"));
    const state = page.locator(".folder-photos .folder-state");
    await state.getByText(t("photos.driveAway")).waitFor();
    expect(await page.locator(".grid .tile").count()).toBe(0);
    expect(await state.getByRole("button", { name: t("photos.startNewReview") }).count()).toBe(0);
    expect(await layoutProblems(page)).toEqual([]);
    await screenshot(page, "real-cardswap-photos-away");
  });

  test("Check again opens card B: its photos, card A's decision kept aside and shown nowhere", async () => {
    await page.locator(".folder-photos .folder-state").getByRole("button", { name: t("photos.checkAgain") }).click();
    const kept = page.getByText(t("photos.keptAside_one", { count: 1 }));
    await kept.waitFor();
    await page.locator(".tile", { hasText: "forest.png" }).waitFor();
    expect(await page.getByRole("button", { name: /^CARD/ }).textContent()).toContain(t("photos.count_other", { count: 2 }));
    expect(await page.getByRole("button", { name: t("photos.dropKeptAside") }).count()).toBe(1);
    expect(await layoutProblems(page)).toEqual([]);
    await screenshot(page, "real-cardswap-photos-kept-aside");

    await reviewRail().click();
    await page.getByText(t("session.noneHere")).waitFor();
    expect(await rows().count()).toBe(0);
    expect(await reviewRail().getAttribute("aria-label")).toBeNull();
    await screenshot(page, "real-cardswap-review-none-here");
    expect(await phoneSees()).toEqual({ names: ["beach.jpg", "forest.png"], decisions: 0 });
  });

  test("card A put back and checked again brings its decision back", async () => {
    swapIn(cardsOf(scratch), cardsOf(scratch).a);
    await page.getByText(t("photos.driveAway")).waitFor({ timeout: 60_000 });
    await page.locator(".folder-state").getByRole("button", { name: t("nav.photos") }).click();
    await page.locator(".folder-photos .folder-state").getByRole("button", { name: t("photos.checkAgain") }).click();
    await page.locator(".tile", { hasText: "city.jpg" }).waitFor();
    expect(await page.getByText(t("photos.keptAside_one", { count: 1 })).count()).toBe(0);

    await reviewRail().click();
    await rows().filter({ hasText: "beach.jpg" }).waitFor();
    await expect.poll(() => reviewRail().getAttribute("aria-label")).toBe(t("nav.reviewWaiting", { count: 1 }));
    await screenshot(page, "real-cardswap-review-card-a-back");
    expect(await phoneSees()).toEqual({ names: ["beach.jpg", "city.jpg"], decisions: 1 });
  });
});
