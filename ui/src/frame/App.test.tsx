import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test, vi } from "vitest";
import type { FolderView, SessionOverview } from "../records";
import { FakePairing, FakeShell, fail, ok } from "../testing/fakeShell";
import { App } from "./App";

const folder = (id: string, name: string, images = 2): FolderView => ({
  id,
  name,
  images: Array.from({ length: images }, (_, i) => ({ id: `${id}-${i}`, filename: `${name}-${i}.jpg` })),
  skipped: 0,
  truncated: false,
  keptAside: 0,
});

const overview = (folderId: string, pending: SessionOverview["pending"]): SessionOverview => ({
  sessionId: "session-" + folderId,
  folderId,
  folderName: folderId,
  revision: 1,
  imageCount: 3,
  state: "inPlace",
  keptAside: 0,
  destinations: [],
  pending,
});

const pendingItems = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    imageId: String(i).padStart(4, "0"),
    filename: `${i}.jpg`,
    action: "delete" as const,
    destination: null,
    applicable: true,
  }));

function photoShell(folders: FolderView[]) {
  return new FakeShell()
    .on("list_folders", () => ok(folders))
    .on("list_subfolders", () => ok([]))
    .on("disk_access_blocked", () => ok(false))
    .on("session_overview", (args) => ok(overview(String(args.folderId), [])))
    .on("image_preview", () => fail("no preview"));
}

const rail = () => screen.getByRole("navigation", { name: "Main navigation" });

describe("the frame", () => {
  test("the badge shows 99+ above 99, and the exact number in its name", async () => {
    new FakeShell()
      .on("list_folders", () => ok([folder("a", "A"), folder("b", "B")]))
      .on("list_subfolders", () => ok([]))
      .on("disk_access_blocked", () => ok(false))
      .on("image_preview", () => fail("x"))
      .on("session_overview", (args) =>
        // 60 + 40 waiting; skipped and not applicable items do not count.
        ok(overview(String(args.folderId), [
          ...pendingItems(args.folderId === "a" ? 60 : 40),
          { imageId: "s", filename: "s.jpg", action: "skip", destination: null, applicable: false },
          { imageId: "k", filename: "k.jpg", action: "keep", destination: null, applicable: false },
        ])),
      );
    render(<App shell />);
    const badge = await screen.findByText("99+");
    const item = badge.closest("button")!;
    expect(item.getAttribute("aria-label")).toBe("Review, 100 waiting");
    expect(screen.getByRole("button", { name: "Review, 100 waiting" })).toBe(item);
  });

  test("a round in which one folder's overview fails changes nothing", async () => {
    let round = 0;
    const shell = photoShell([folder("a", "Alpha")]).on("session_overview", (args) => {
      if (args.folderId === "b") return fail("That folder is no longer open.");
      round++;
      return ok(overview("a", pendingItems(round === 1 ? 5 : 7)));
    });
    shell.on("choose_folder", () => ok(folder("b", "Beta")));
    render(<App shell />);
    await screen.findByRole("button", { name: "Review, 5 waiting" });
    // A new folder starts a new round over both folders; Beta's failure keeps Alpha's old count.
    fireEvent.click(screen.getByRole("button", { name: "Add a folder" }));
    await screen.findByRole("button", { name: /^Beta/ });
    await waitFor(() => expect(shell.callsOf("session_overview").map((a) => a.folderId)).toEqual(["a", "a", "b"]));
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getByRole("button", { name: "Review, 5 waiting" })).toBeTruthy();
  });

  test("no badge and no review rounds without folders", async () => {
    const shell = photoShell([]);
    render(<App shell />);
    await screen.findByText("No folders yet");
    expect(screen.getByRole("button", { name: "Review" }).textContent).toBe("Review");
    expect(shell.callsOf("session_overview")).toEqual([]);
  });

  test("a failure shows the page's own sentence, the back end's only as tooltip", async () => {
    new FakeShell().on("list_folders", () => fail("The folder memory is unavailable."));
    render(<App shell />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Your folders could not be restored. Please choose them again.");
    expect(alert.title).toBe("The folder memory is unavailable.");
    expect(screen.queryByText("The folder memory is unavailable.")).toBeNull();
  });

  test("a failure value that is not a sentence gives no tooltip", async () => {
    new FakeShell().on("list_folders", () => fail({ code: 1 }));
    render(<App shell />);
    expect((await screen.findByRole("alert")).hasAttribute("title")).toBe(false);
  });

  test("after a failed choice the folder list is read again", async () => {
    let open = [folder("a", "Alpha")];
    const shell = photoShell(open).on("list_folders", () => ok(open));
    shell.on("choose_folder", () => {
      // The folder was opened before the step that failed.
      open = [...open, folder("b", "Beta")];
      return fail("The folder could not be shared with your phone.");
    });
    render(<App shell />);
    fireEvent.click(await screen.findByRole("button", { name: "Add a folder" }));
    await screen.findByRole("button", { name: /^Beta/ });
    expect(shell.callsOf("list_folders")).toHaveLength(2);
    expect(screen.getByRole("button", { name: /^Alpha/ }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("alert").textContent).toContain("This folder can’t be opened.");
  });

  test("with 8 folders open, adding is disabled while the card actions still work", async () => {
    const eight = Array.from({ length: 8 }, (_, i) => folder(`f${i}`, `Folder ${i}`));
    photoShell(eight).on("rescan_folder", (args) => ok(folder(String(args.folderId), "Folder 0", 5)));
    render(<App shell />);
    expect(((await screen.findByRole("button", { name: "Add a folder" })) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await screen.findByRole("button", { name: /Folder 0.*5 photos/ });
  });

  test("choosing a language changes every text at once, stores it and sets the document language", async () => {
    photoShell([]);
    render(<App shell />);
    await screen.findByText("No folders yet");
    fireEvent.click(screen.getByRole("button", { name: "Language" }));
    const menu = screen.getByRole("group", { name: "Language" });
    const system = within(menu).getByRole("button", { name: "System language" });
    expect(system.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(menu).getByRole("button", { name: "Deutsch" }));
    expect(screen.queryByRole("group", { name: "Sprache" })).toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Ihre Fotoordner");
    expect(screen.getByText("Kein Handy verbunden")).toBeTruthy();
    expect(document.documentElement.lang).toBe("de");
    expect(localStorage.getItem("brisvale.language")).toBe("de");
    fireEvent.click(screen.getByRole("button", { name: "Sprache" }));
    expect(screen.getByRole("button", { name: "Deutsch" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("group", { name: "Sprache" })).toBeNull();
  });

  test("the language button discloses a group of toggles, which closes when the keyboard leaves it", async () => {
    photoShell([]);
    render(<App shell />);
    await screen.findByText("No folders yet");
    const button = screen.getByRole("button", { name: "Language" });
    // Not a menu: no menu semantics are announced, only whether the group is shown.
    expect(button.hasAttribute("aria-haspopup")).toBe(false);
    expect(button.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(button);
    const menu = screen.getByRole("group", { name: "Language" });
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(button.getAttribute("aria-controls")).toBe(menu.id);
    await waitFor(() => expect(document.activeElement?.textContent).toBe("System language"));
    // Moving between the entries and back to the button keeps it open.
    within(menu).getByRole("button", { name: "Français" }).focus();
    button.focus();
    expect(screen.getByRole("group", { name: "Language" })).toBe(menu);
    // The focus moving anywhere else (Tab or Shift+Tab out of the group) closes it.
    within(menu).getByRole("button", { name: "Português" }).focus();
    screen.getByRole("button", { name: "Info" }).focus();
    await waitFor(() => expect(screen.queryByRole("group", { name: "Language" })).toBeNull());
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(document.activeElement?.textContent).toBe("Info");
  });

  test("a stored language that is not allowed reads as the system's", async () => {
    localStorage.setItem("brisvale.language", "it");
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-AT", "en"]);
    photoShell([]);
    render(<App shell />);
    expect((await screen.findByRole("heading", { level: 1 })).textContent).toBe("Ihre Fotoordner");
    expect(document.documentElement.lang).toBe("de");
  });

  test("moving to another screen puts the focus on its title, and the page error stays", async () => {
    new FakeShell().on("list_folders", () => fail("x"));
    render(<App shell />);
    await screen.findByRole("alert");
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    const title = screen.getByRole("heading", { level: 1 });
    expect(title.textContent).toBe("History");
    expect(document.activeElement).toBe(title);
    expect(screen.getByRole("alert")).toBeTruthy();
    expect(screen.getByRole("button", { name: "History" }).getAttribute("aria-current")).toBe("page");
  });

  test.each([
    ["one photo applied", ["applied", "failed"], true],
    ["one applied in an earlier run", ["already_applied"], true],
    ["nothing applied", ["failed", "failed"], false],
  ] as const)("after a batch with %s the Photos screen shows the folder as it now is: %s", async (_, statuses, rescans) => {
    const before = folder("a", "Holidays", 3);
    const after = { ...before, images: before.images.slice(1) };
    const shell = photoShell([before, folder("b", "Garden")])
      .on("session_overview", (args) => ok(overview(String(args.folderId), args.folderId === "a" ? pendingItems(statuses.length) : [])))
      .on("confirm_pending_batch", () =>
        ok(statuses.map((status, i) => ({ operationId: `op-${i}`, filename: `${i}.jpg`, status, code: null, message: "" }))),
      )
      .on("rescan_folder", () => ok(after));
    render(<App shell />);
    await screen.findByRole("button", { name: /Holidays.*3 photos/ });
    fireEvent.click(screen.getByRole("button", { name: /^Review/ }));
    fireEvent.click(await screen.findByRole("button", { name: /^Apply \d changes? / }));
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    await screen.findByRole("region", { name: "Results" });
    fireEvent.click(within(rail()).getByRole("button", { name: "Photos" }));
    if (rescans) {
      await screen.findByRole("button", { name: /Holidays.*2 photos/ });
      expect(screen.queryByRole("button", { name: "Inspect Holidays-0.jpg" })).toBeNull();
      expect(shell.callsOf("rescan_folder")).toEqual([{ folderId: "a" }]);
    } else {
      await new Promise((r) => setTimeout(r, 50));
      expect(shell.callsOf("rescan_folder")).toEqual([]);
      expect(screen.getByRole("button", { name: /Holidays.*3 photos/ })).toBeTruthy();
    }
    // The rescan is not a folder action: it leaves no error and no busy card behind.
    expect(screen.queryByRole("alert")).toBeNull();
    expect((screen.getByRole("button", { name: /Garden/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("the rail shows the phones the Phone screen last counted, and keeps the number after leaving it", async () => {
    const pairing = new FakePairing();
    pairing.pair("Pixel 8");
    pairing.pair("Old phone").revokedAt = 1_700_000_000;
    pairing.attach(photoShell([folder("a", "Holidays")]));
    render(<App shell />);
    await screen.findByText("Holidays");
    expect(screen.getByText("No phone connected")).toBeTruthy();
    expect(pairing.devices).toHaveLength(2);

    fireEvent.click(screen.getByRole("button", { name: "Phone" }));
    await screen.findByText("1 phone connected");
    pairing.pair("Tablet");
    fireEvent.click(screen.getByRole("button", { name: "Photos" }));
    fireEvent.click(screen.getByRole("button", { name: "Phone" }));
    await screen.findByText("2 phones connected");

    fireEvent.click(within(screen.getAllByRole("listitem").find((r) => r.textContent?.startsWith("Tablet"))!).getByRole("button", { name: "Remove" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove phone" }));
    await screen.findByText("1 phone connected");
    fireEvent.click(screen.getByRole("button", { name: "Photos" }));
    expect(screen.getByText("1 phone connected")).toBeTruthy();
  });
});
