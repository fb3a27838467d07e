import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { FakeShell, fail, ok } from "../testing/fakeShell";
import { InfoScreen } from "./InfoScreen";

const promises = ["Nothing changes until you review it.", "Deleted photos go to the Trash. Nothing is deleted for good.", "Most changes can be undone from History."];

describe("the Info screen", () => {
  test("inside the shell: the promises, Open Trash and the version; Open Trash reports its failure", async () => {
    const failures: unknown[] = [];
    let fails = false;
    const shell = new FakeShell().on("open_trash", () => (fails ? fail("The Trash folder could not be opened.") : ok(null)));
    render(<InfoScreen shell onOpenTrashFailed={(f) => failures.push(f)} />);
    const card = screen.getByRole("region", { name: "How your photos stay safe" });
    expect(within(card).getAllByRole("listitem").map((li) => li.textContent)).toEqual(promises);
    expect(screen.getByText("Version 0.1.0 · Build 261101.1951")).toBeTruthy();
    expect(shell.calls).toEqual([]);

    fireEvent.click(within(card).getByRole("button", { name: "Open Trash" }));
    fails = true;
    fireEvent.click(within(card).getByRole("button", { name: "Open Trash" }));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(shell.calls).toEqual([
      { cmd: "open_trash", args: {} },
      { cmd: "open_trash", args: {} },
    ]);
    expect(failures).toEqual(["The Trash folder could not be opened."]);
  });

  test("outside the shell: the same content without Open Trash", () => {
    render(<InfoScreen shell={false} onOpenTrashFailed={() => undefined} />);
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(promises);
    expect(screen.getByText("Version 0.1.0 · Build 261101.1951")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });
});
