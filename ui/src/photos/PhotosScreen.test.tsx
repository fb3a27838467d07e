import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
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
  ...extra,
});

function shellWith(folders: FolderView[]) {
  return new FakeShell()
    .on("list_folders", () => ok(folders))
    .on("list_subfolders", () => ok([]))
    .on("disk_access_blocked", () => ok(false))
    .on("session_overview", (args) =>
      ok({ sessionId: "s", folderId: args.folderId, folderName: "", revision: 1, imageCount: 0, destinations: [], pending: [] }),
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

describe("another drive at a folder's place", () => {
  const sentence =
    "This drive is not the one reviewed in this folder, or that drive is away. Its review is kept until that drive is back. Start a new review drops it and reviews the drive that is here.";

  test("a remembered folder that is not available is listed with its cause and the step it names", async () => {
    let waiting = [{ id: "c", name: "CARD", reviewed: true }];
    const shell = shellWith([])
      .on("list_waiting_folders", () => ok(waiting))
      .on("start_new_review", (args) => {
        waiting = [];
        return ok(folder(String(args.folderId), "CARD", 2));
      });
    render(<App shell />);
    const list = await screen.findByRole("region", { name: "Folders not available now" });
    expect(within(list).getByText(sentence)).toBeTruthy();
    fireEvent.click(within(list).getByRole("button", { name: "Start a new review" }));
    await screen.findByRole("button", { name: /^CARD/ });
    expect(shell.callsOf("start_new_review")).toEqual([{ folderId: "c" }]);
    await waitFor(() => expect(screen.queryByRole("region", { name: "Folders not available now" })).toBeNull());
  });

  test("a remembered folder that is not available can be removed", async () => {
    const shell = shellWith([])
      .on("list_waiting_folders", () => ok([{ id: "c", name: "CARD", reviewed: false }]))
      .on("revoke_folder", () => ok(null));
    render(<App shell />);
    const list = await screen.findByRole("region", { name: "Folders not available now" });
    expect(within(list).queryByRole("button", { name: "Start a new review" })).toBeNull();
    fireEvent.click(within(list).getByRole("button", { name: "Remove folder" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove folder" }));
    await waitFor(() => expect(shell.callsOf("revoke_folder")).toEqual([{ folderId: "c" }]));
  });

  test("a refused check names the cause in the page's language, with the step beside it", async () => {
    const shell = shellWith([folder("a", "Alpha")])
      .on("rescan_folder", () => fail(sentence))
      .on("start_new_review", () => ok(folder("a", "Alpha", 3)));
    render(<App shell />);
    fireEvent.click(await screen.findByRole("button", { name: "Check again" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(sentence);
    fireEvent.click(within(alert).getByRole("button", { name: "Start a new review" }));
    await waitFor(() => expect(shell.callsOf("start_new_review")).toEqual([{ folderId: "a" }]));
    await screen.findByText("3 photos");
  });

  test("a refused choice names the cause instead of the sentence about network drives", async () => {
    shellWith([folder("a", "Alpha")]).on("choose_folder", () => fail(sentence));
    render(<App shell />);
    fireEvent.click(await screen.findByRole("button", { name: "Add a folder" }));
    expect((await screen.findByRole("alert")).textContent).toBe(sentence);
  });
});
