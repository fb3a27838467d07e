import { describe, expect, test } from "vitest";
import { FakePairing } from "../../src/testing/fakeShell";
import { FakeBackend, fail, folderId, folderView, ok, openPage, readQrCode, screenshot, useBrowser } from "./harness";

const browser = useBrowser();

function phoneBackend() {
  const folders = [folderView(folderId(1), "Holidays", 3)];
  const pairing = new FakePairing({ folders: folders.map(({ id, name }) => ({ id, name })) });
  const payloads: string[] = [];
  const backend = pairing.attach(
    new FakeBackend()
      .on("list_folders", () => ok(folders))
      .on("list_subfolders", () => ok([]))
      .on("disk_access_blocked", () => ok(false))
      .on("image_preview", () => fail("The preview could not be made."))
      .on("session_overview", (args) =>
        ok({ sessionId: "s", folderId: args.folderId, folderName: "Holidays", revision: 1, imageCount: 3, state: "inPlace", keptAside: 0, destinations: [], pending: [] }),
      ),
  );
  backend.on("create_pairing_invitation", (args) => {
    const answer = pairing.invitation(args.ttlSecs);
    if (answer.ok) payloads.push((answer.value as { payloadJson: string }).payloadJson);
    return answer;
  });
  return { backend, pairing, payloads };
}

describe("phone", () => {
  test("the code is drawn square and readable, and gives way to the list when a phone pairs", async () => {
    const { backend, pairing, payloads } = phoneBackend();
    const page = await openPage(browser.context(), browser.url(), backend);
    await page.getByRole("button", { name: "Holidays" }).waitFor();
    await page.getByRole("button", { name: "Phone" }).click();
    await page.getByRole("button", { name: "Connect a phone" }).click();
    const code = page.getByRole("img", { name: "Pairing code. Scan it with the Brisvale app on your phone." });
    await code.waitFor();
    const box = (await code.boundingBox())!;
    expect(box.width).toBeLessThanOrEqual(320);
    expect(box.width).toBeGreaterThan(200);
    expect(box.height).toBeCloseTo(box.width, 0);
    await screenshot(page, "phone-code");

    // The drawn symbol, read back by a QR reader.
    expect(await readQrCode(code)).toBe(payloads[0]);

    pairing.pair("Pixel 8");
    await page.getByRole("region", { name: "Connected phones" }).waitFor({ timeout: 30_000 });
    expect(await code.count()).toBe(0);
    await page.getByText("1 phone connected").waitFor();
    await screenshot(page, "phone-list");
    await page.close();
  });
});
