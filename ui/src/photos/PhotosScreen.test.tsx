import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { App } from "../frame/App";
import type { FolderView } from "../records";
import { deferred, FakeShell, fail, ok } from "../testing/fakeShell";

const folder = (id: string, name: string, images = 1, extra: Partial<FolderView> = {}): FolderView => ({
  id,
  name,
  images: Array.from({ length: images }, (_, i) => ({ id: `${id}-${i}`, filename: `${name}-${i}.jpg` })),
  skipped: 0,
  truncated: false,
  keptAside: 0,
  ...extra,
});

function shellWith(folders: FolderView[]) {
  return new FakeShell()
    .on("list_folders", () => ok(folders))
    .on("list_subfolders", () => ok([]))
    .on("disk_access_blocked", () => ok(false))
    .on("session_overview", (args) =>
      ok({ sessionId: "s", folderId: args.folderId, folderName: "", revision: 1, imageCount: 0, state: "inPlace", keptAside: 0, destinations: [], pending: [] }),
    )
    .on("image_preview", () => fail("no preview"));
}

async function openNewFolder() {
  fireEvent.click(await screen.findByRole("button", { name: "New folder" }));
  return screen.getByRole("dialog", { name: "New folder in “Trips”" });
}

function typeName(dialog: HTMLElement, name: string) {
  const input = within(dialog).getByLabelText("Folder name") as HTMLInputElement;
  fireEvent.input(input, { target: { value: name } });
  return input;
}

describe("new folder", () => {
  test.each([".hidden", "a/b", "a\\b", "tab\there", "   "])("%j is refused in the page without a command", async (name) => {
    const shell = shellWith([folder("t", "Trips")]);
    render(<App shell />);
    const dialog = await openNewFolder();
    typeName(dialog, name);
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    expect(within(dialog).getByRole("alert").textContent).toBe(
      "Choose a different name. Avoid slashes, a leading dot or a trailing dot.",
    );
    expect(shell.callsOf("create_subfolder")).toEqual([]);
    // Typing clears the error and brings the help line back.
    typeName(dialog, name + "x");
    expect(within(dialog).queryByRole("alert")).toBeNull();
    expect(within(dialog).getByText("Your phone can move photos into this folder. Up to 100 characters.")).toBeTruthy();
  });

  test("the field holds 100 characters, counted as the check counts them, however many units each takes", async () => {
    const shell = shellWith([folder("t", "Trips")]).on("create_subfolder", (args) => ok([args.name]));
    render(<App shell />);
    const dialog = await openNewFolder();
    const camera = "\u{1F4F7}";
    expect(typeName(dialog, "a".repeat(101)).value).toBe("a".repeat(100));
    const input = typeName(dialog, camera.repeat(101));
    expect(input.value).toBe(camera.repeat(100));
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    await waitFor(() => expect(shell.callsOf("create_subfolder")).toEqual([{ folderId: "t", name: camera.repeat(100) }]));
  });

  test("a name with spaces around it is sent as typed; the note names it trimmed", async () => {
    const shell = shellWith([folder("t", "Trips")]).on("create_subfolder", () => ok(["Best of", "Old"]));
    render(<App shell />);
    // The folder's own list of subfolders is asked for first, as a person cannot be faster.
    await waitFor(() => expect(shell.callsOf("list_subfolders")).toHaveLength(1));
    const dialog = await openNewFolder();
    expect(document.activeElement).toBe(within(dialog).getByLabelText("Folder name"));
    typeName(dialog, "  Best of  ");
    fireEvent.submit(within(dialog).getByLabelText("Folder name").closest("form")!);
    expect((await screen.findByRole("status")).textContent).toBe("Folder Best of created. Your phone can use it now.");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(shell.callsOf("create_subfolder")).toEqual([{ folderId: "t", name: "  Best of  " }]);
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Best of", "Old"]);
  });

  test.each([
    ["invalid_name", "Choose a different name. Avoid slashes, a leading dot or a trailing dot."],
    ["already_exists", "A folder or file with this name already exists."],
    ["unknown_folder", "The folder could not be created."],
    ["The folder could not be created.", "The folder could not be created."],
  ])("the answer %s shows %s and keeps the dialog open", async (code, text) => {
    const answer = deferred<ReturnType<typeof fail>>();
    shellWith([folder("t", "Trips")]).on("create_subfolder", () => answer.promise);
    render(<App shell />);
    const dialog = await openNewFolder();
    typeName(dialog, "Trips.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    await act(async () => {});
    // While it runs both buttons are disabled and Escape does nothing.
    const buttons = within(dialog).getAllByRole("button") as HTMLButtonElement[];
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([["Cancel", true], ["Working…", true]]);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBe(dialog);
    await act(async () => answer.resolve(fail(code)));
    expect((await within(dialog).findByRole("alert")).textContent).toBe(text);
    expect(within(dialog).getByRole("button", { name: "Create" })).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("selected folder", () => {
  test("switching folders while a subfolder list loads shows only the new folder's list", async () => {
    const slow = deferred<ReturnType<typeof ok>>();
    shellWith([folder("a", "Alpha"), folder("b", "Beta")]).on("list_subfolders", (args) =>
      args.folderId === "a" ? slow.promise : ok(["Beta inside"]),
    );
    render(<App shell />);
    fireEvent.click(await screen.findByRole("button", { name: /^Beta/ }));
    await screen.findByText("Beta inside");
    await act(async () => slow.resolve(ok(["Alpha inside"])));
    expect(screen.queryByText("Alpha inside")).toBeNull();
    expect(screen.getByRole("region", { name: "Photos in Beta" })).toBeTruthy();
  });

  test("the notes name skipped files and the grouped count of a truncated listing", async () => {
    shellWith([folder("a", "Alpha", 1200, { skipped: 3, truncated: true })]);
    render(<App shell />);
    await screen.findByText(
      "Your originals are never changed here. Some files could not be shown. Only the first 1,200 photos are shown.",
    );
  });

  test("the disk access card appears only while the folder is blocked", async () => {
    let blocked = true;
    const shell = shellWith([folder("a", "Alpha")])
      .on("disk_access_blocked", () => ok(blocked))
      .on("open_disk_access_settings", () => fail("Settings could not be opened."));
    render(<App shell />);
    await screen.findByRole("heading", { name: "Allow Full Disk Access" });
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Settings could not be opened.");
    blocked = false;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Allow Full Disk Access" })).toBeNull());
    expect(shell.callsOf("disk_access_blocked")).toHaveLength(2);
  });
});

describe("removing a folder", () => {
  test.each([
    ["the second of three", ["Alpha", "Beta", "Gamma"], 1, "Alpha"],
    ["the only one", ["Alpha"], 0, "Your photo folders"],
  ])("removing %s moves the focus to the folder now selected, else to the title", async (_, names, index, next) => {
    shellWith(names.map((name) => folder(name.toLowerCase(), name))).on("revoke_folder", () => ok(null));
    render(<App shell />);
    fireEvent.click(await screen.findByRole("button", { name: new RegExp(`^${names[index]}`) }));
    const remove = await screen.findByRole("button", { name: "Remove folder" });
    remove.focus();
    fireEvent.click(remove);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove folder" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement?.textContent).toMatch(new RegExp(`^${next}`)));
  });
});

describe("a folder that is not available", () => {
  const otherDrive =
    "Another drive is at this folder’s place. Its review is kept until its own drive is back. Start a new review drops it and reviews the drive that is here.";
  const driveAway = "This folder’s drive was taken out. Its review is kept until the drive is back; then check again.";
  const waitingOnly = "This folder is not available now. Connect its drive, then check again.";
  const otherDriveShownAndKept =
    "Another drive is at this folder’s place. Its review is kept until its own drive is back. Start a new review drops the review of the drive it showed last, keeps the decisions kept aside for its other drives, and reviews the drive that is here.";
  const otherDriveKeptOnly =
    "Another drive is at this folder’s place. The decisions kept aside for its other drives stay until those drives are back. Start a new review keeps them and reviews the drive that is here.";
  type Waiting = {
    id: string;
    name: string;
    reviewed: boolean;
    pending?: boolean;
    keptAside?: boolean;
    state: "away" | "otherDrive";
  };

  test.each<[string, Waiting, string, string[]]>([
    ["another drive at its place", { id: "c", name: "CARD", reviewed: true, state: "otherDrive" }, otherDrive,
      ["Check again", "Start a new review", "Remove folder"]],
    ["its drive away, a review kept", { id: "c", name: "CARD", reviewed: true, state: "away" }, driveAway,
      ["Check again", "Remove folder"]],
    ["another drive at its place, nothing reviewed", { id: "c", name: "CARD", reviewed: false, state: "otherDrive" },
      otherDrive, ["Check again", "Remove folder"]],
    ["its drive away, nothing reviewed", { id: "c", name: "CARD", reviewed: false, state: "away" }, waitingOnly,
      ["Check again", "Remove folder"]],
    ["another drive at its place, a shown review and decisions kept aside",
      { id: "c", name: "CARD", reviewed: true, pending: true, keptAside: true, state: "otherDrive" },
      otherDriveShownAndKept, ["Check again", "Start a new review", "Remove folder"]],
    ["another drive at its place, only decisions kept aside",
      { id: "c", name: "CARD", reviewed: true, pending: false, keptAside: true, state: "otherDrive" },
      otherDriveKeptOnly, ["Check again", "Start a new review", "Remove folder"]],
    ["its drive away, only decisions kept aside",
      { id: "c", name: "CARD", reviewed: true, pending: false, keptAside: true, state: "away" }, driveAway,
      ["Check again", "Remove folder"]],
  ])("a remembered folder with %s is listed with what is true of it and only the steps that do something", async (_, entry, sentence, steps) => {
    shellWith([]).on("list_waiting_folders", () => ok([entry]));
    render(<App shell />);
    const list = await screen.findByRole("region", { name: "Folders not available now" });
    expect(within(list).getByText(sentence)).toBeTruthy();
    expect(within(list).getAllByRole("button").map((button) => button.textContent)).toEqual(steps);
  });

  test("Start a new review opens the drive that is there; Check again opens the folder with its review", async () => {
    for (const [step, command] of [["Start a new review", "start_new_review"], ["Check again", "check_folder_again"]]) {
      cleanup();
      let waiting: Waiting[] = [{ id: "c", name: "CARD", reviewed: true, state: "otherDrive" }];
      const shell = shellWith([])
        .on("list_waiting_folders", () => ok(waiting))
        .on(command!, (args) => {
          waiting = [];
          return ok(folder(String(args.folderId), "CARD", 2));
        });
      render(<App shell />);
      const list = await screen.findByRole("region", { name: "Folders not available now" });
      fireEvent.click(within(list).getByRole("button", { name: step }));
      await screen.findByRole("button", { name: /^CARD/ });
      expect(shell.callsOf(command!)).toEqual([{ folderId: "c" }]);
      await waitFor(() => expect(screen.queryByRole("region", { name: "Folders not available now" })).toBeNull());
    }
  });

  test("a remembered folder that is not available can be removed", async () => {
    const shell = shellWith([])
      .on("list_waiting_folders", () => ok([{ id: "c", name: "CARD", reviewed: false, state: "away" }]))
      .on("revoke_folder", () => ok(null));
    render(<App shell />);
    const list = await screen.findByRole("region", { name: "Folders not available now" });
    fireEvent.click(within(list).getByRole("button", { name: "Remove folder" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove folder" }));
    await waitFor(() => expect(shell.callsOf("revoke_folder")).toEqual([{ folderId: "c" }]));
  });

  // The error line says that the step failed, with the back end's sentence as its tooltip; the
  // card says what is true of the folder by its state.
  test("a refused check of an open folder: the error line says so, its card says what is true instead of a count, with the steps beside it", async () => {
    let waiting: Waiting[] = [];
    const shell = shellWith([folder("a", "Alpha", 4)])
      .on("list_waiting_folders", () => ok(waiting))
      .on("rescan_folder", () => {
        waiting = [{ id: "a", name: "Alpha", reviewed: true, state: "otherDrive" }];
        return fail("some sentence of the back end");
      })
      .on("start_new_review", () => {
        waiting = [];
        return ok(folder("a", "Alpha", 3));
      });
    render(<App shell />);
    await screen.findByText("4 photos");
    fireEvent.click(await screen.findByRole("button", { name: "Check again" }));
    const state = await screen.findByText(otherDrive);
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe("The folder could not be opened.");
    expect(alert.title).toBe("some sentence of the back end");
    expect(screen.getByRole("button", { name: /^Alpha/ }).textContent).toContain("Not available now");
    expect(screen.queryByText("0 photos")).toBeNull();
    expect(screen.queryByText(/No photos found here/)).toBeNull();
    expect(screen.queryByRole("region", { name: "Folders not available now" })).toBeNull();
    const card = state.closest(".folder-state") as HTMLElement;
    fireEvent.click(within(card).getByRole("button", { name: "Start a new review" }));
    await waitFor(() => expect(shell.callsOf("start_new_review")).toEqual([{ folderId: "a" }]));
    await screen.findByText("3 photos");
  });

  test("the drop step pressed while nothing is at the place: the card says the drive is away and offers no drop", async () => {
    let waiting: Waiting[] = [{ id: "c", name: "CARD", reviewed: true, state: "otherDrive" }];
    shellWith([])
      .on("list_waiting_folders", () => ok(waiting))
      .on("start_new_review", () => {
        waiting = [{ id: "c", name: "CARD", reviewed: true, state: "away" }];
        return fail("the back end's sentence");
      });
    render(<App shell />);
    const list = await screen.findByRole("region", { name: "Folders not available now" });
    fireEvent.click(within(list).getByRole("button", { name: "Start a new review" }));
    await within(list).findByText(driveAway);
    expect(screen.getByRole("alert").title).toBe("the back end's sentence");
    expect(within(list).queryByRole("button", { name: "Start a new review" })).toBeNull();
  });

  // A step on a folder that fails for a cause of its own (the disk is full, the folder memory
  // cannot be written) says so, also where the folder is then listed as not available.
  test.each<[string, string, Waiting]>([
    ["Check again on the open folder's card", "rescan_folder", { id: "a", name: "Alpha", reviewed: true, state: "away" }],
    ["Check again in the list", "check_folder_again", { id: "c", name: "CARD", reviewed: true, state: "away" }],
    ["Start a new review", "start_new_review", { id: "c", name: "CARD", reviewed: true, state: "otherDrive" }],
  ])("%s failing on a full disk says so on the error line", async (step, command, entry) => {
    const open = entry.id === "a";
    let waiting: Waiting[] = open ? [] : [entry];
    shellWith(open ? [folder("a", "Alpha", 2)] : [])
      .on("list_waiting_folders", () => ok(waiting))
      .on(command, () => {
        waiting = [entry];
        return fail("The folder memory could not be written.");
      });
    render(<App shell />);
    const where = open ? await screen.findByRole("main") : await screen.findByRole("region", { name: "Folders not available now" });
    fireEvent.click(await within(where).findByRole("button", { name: step.startsWith("Check") ? "Check again" : step }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("The folder could not be opened.");
    expect(alert.title).toBe("The folder memory could not be written.");
    await screen.findByText(entry.state === "away" ? driveAway : otherDrive);
  });

  test("a choice refused by what is at the place gives its sentence, and the folder is then listed with its steps", async () => {
    let refused = false;
    shellWith([folder("a", "Alpha")])
      .on("choose_folder", () => {
        refused = true;
        return fail("the back end's sentence");
      })
      .on("list_waiting_folders", () =>
        ok(refused ? [{ id: "c", name: "CARD", reviewed: true, state: "otherDrive" }] : []),
      );
    render(<App shell />);
    fireEvent.click(await screen.findByRole("button", { name: "Add a folder" }));
    expect((await screen.findByRole("alert")).title).toBe("the back end's sentence");
    const list = await screen.findByRole("region", { name: "Folders not available now" });
    within(list).getByText(otherDrive);
    within(list).getByRole("button", { name: "Start a new review" });
  });

  test("decisions kept aside are named on the folder, and dropped only after a confirmation", async () => {
    const shell = shellWith([folder("a", "Alpha", 2, { keptAside: 3 })]).on("drop_kept_decisions", () => ok(null));
    render(<App shell />);
    const note = await screen.findByText(
      "3 decisions are kept aside: their photos are not here as they were reviewed. They come back when the photos do.",
    );
    const card = note.closest(".kept-aside") as HTMLElement;
    fireEvent.click(within(card).getByRole("button", { name: "Drop kept decisions" }));
    const dialog = screen.getByRole("dialog", { name: "Drop 3 kept decisions?" });
    expect(shell.callsOf("drop_kept_decisions")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Drop kept decisions" }));
    await waitFor(() => expect(shell.callsOf("drop_kept_decisions")).toEqual([{ folderId: "a" }]));
    await waitFor(() => expect(screen.queryByText(/kept aside/)).toBeNull());
  });

  test("a folder without kept decisions offers no drop", async () => {
    shellWith([folder("a", "Alpha", 2)]);
    render(<App shell />);
    await screen.findByText("2 photos");
    expect(screen.queryByRole("button", { name: "Drop kept decisions" })).toBeNull();
  });
});
