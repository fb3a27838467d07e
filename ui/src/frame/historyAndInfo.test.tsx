// The History and Info screens inside the frame: the page error they share with the Photos screen,
// and the History screen's state, which lives only while it is shown.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import type { FolderView } from "../records";
import { FakeHistory, FakeShell, fail, ok, operationEntry } from "../testing/fakeShell";
import { App } from "./App";

const folder: FolderView = { id: "f1", name: "Holidays", images: [], skipped: 0, truncated: false, keptAside: 0 };

function frameShell() {
  const shell = new FakeShell()
    .on("list_folders", () => ok([folder]))
    .on("list_subfolders", () => ok([]))
    .on("disk_access_blocked", () => ok(false))
    .on("rescan_folder", () => ok(folder))
    .on("session_overview", () =>
      ok({ sessionId: "s", folderId: "f1", folderName: "Holidays", revision: 1, imageCount: 0, state: "inPlace", keptAside: 0, destinations: [], pending: [] }),
    )
    .on("open_trash", () => fail("The Trash folder could not be opened."));
  return { shell, history: new FakeHistory(shell, [operationEntry("a")]) };
}

const rail = () => screen.getByRole("navigation", { name: "Main navigation" });
const go = (name: string) => fireEvent.click(within(rail()).getByRole("button", { name }));

describe("History and Info in the frame", () => {
  test("a failure of Open Trash on Info stays under the heading on History, until a Photos folder action", async () => {
    frameShell();
    render(<App shell />);
    await screen.findByRole("button", { name: "Check again" });
    go("Info");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Info");
    fireEvent.click(screen.getByRole("button", { name: "Open Trash" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("The Trash could not be opened.");
    expect(alert.title).toBe("The Trash folder could not be opened.");

    go("History");
    await screen.findByText("a.jpg");
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["The Trash could not be opened."]);

    go("Photos");
    fireEvent.click(await screen.findByRole("button", { name: "Check again" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  test("History's own Open Trash failure does not repeat the same sentence the frame already shows", async () => {
    frameShell();
    render(<App shell />);
    await screen.findByRole("button", { name: "Check again" });
    go("Info");
    fireEvent.click(screen.getByRole("button", { name: "Open Trash" }));
    await screen.findByRole("alert");
    go("History");
    await screen.findByText("a.jpg");
    fireEvent.click(within(screen.getByRole("region", { name: "Where deleted photos go" })).getByRole("button", { name: "Open Trash" }));
    await waitFor(() => expect(screen.getAllByRole("alert")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["The Trash could not be opened."]);
  });

  test("leaving History drops its replies; coming back loads the list afresh", async () => {
    const { shell } = frameShell();
    render(<App shell />);
    go("History");
    fireEvent.click(await screen.findByRole("button", { name: "Undo this change" }));
    await screen.findByText("Done. The photo is back where it was.");
    go("Info");
    go("History");
    await waitFor(() => expect(shell.callsOf("list_operations")).toHaveLength(3));
    await screen.findByText("Undone · from this computer · Holidays");
    expect(screen.queryByText("Done. The photo is back where it was.")).toBeNull();
  });

  // Another card of the same name is open beside it (two cards named DCIM): it is not read.
  test("an Undo from the History reads its folder again, so that the Photos screen lists the photo back", async () => {
    const { shell } = frameShell();
    new FakeHistory(shell, [operationEntry("a", { id: "f1:desktop-a" })]);
    shell
      .on("list_folders", () => ok([folder, { ...folder, id: "f2", name: "Other" }, { ...folder, id: "f3" }]))
      .on("rescan_folder", (args) =>
        ok(args.folderId === "f1" ? { ...folder, images: [{ id: "i1", filename: "a.jpg" }] } : { ...folder, id: "f2", name: "Other" }),
      );
    render(<App shell />);
    await screen.findAllByRole("button", { name: /^Holidays/ });
    go("History");
    fireEvent.click(await screen.findByRole("button", { name: "Undo this change" }));
    await screen.findByText("Done. The photo is back where it was.");
    await waitFor(() => expect(shell.callsOf("rescan_folder")).toEqual([{ folderId: "f1" }]));
    go("Photos");
    const cards = screen.getAllByRole("button", { name: /^Holidays/ });
    expect(cards.filter((card) => within(card).queryByText("1 photo") !== null)).toHaveLength(1);
  });

  test("the Info screen follows the language", async () => {
    frameShell();
    render(<App shell />);
    go("Info");
    fireEvent.click(within(rail()).getByRole("button", { name: "Language" }));
    fireEvent.click(screen.getByRole("button", { name: "Español" }));
    expect(screen.getByText("Versión 0.1.0 · Compilación 261101.1951")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Información");
    expect(screen.getByText("Nada cambia hasta que lo revises.")).toBeTruthy();
  });
});
