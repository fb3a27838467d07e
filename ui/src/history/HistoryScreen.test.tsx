import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import type { OperationEntry } from "../records";
import { deferred, FakeHistory, FakeShell, fail, ok, operationEntry, type Settlement } from "../testing/fakeShell";
import { makeTexts } from "../texts/context";
import { entryLine } from "./entryText";
import { HistoryScreen } from "./HistoryScreen";

type Reply = ReturnType<typeof ok>;

const activity = () => screen.getByRole("region", { name: "Recent activity" });
const rows = () => within(activity()).queryAllByRole("listitem");
const row = (filename: string) => screen.getByText(filename).closest("li")!;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

function show(entries: OperationEntry[]) {
  const shell = new FakeShell();
  const history = new FakeHistory(shell, entries);
  render(<HistoryScreen shell />);
  return { shell, history };
}

describe("the list", () => {
  test("an empty history says so once it has answered, and not before", async () => {
    const answer = deferred<Reply>();
    const shell = new FakeShell().on("list_operations", () => answer.promise);
    render(<HistoryScreen shell />);
    await settle();
    expect(within(activity()).getByRole("heading", { name: "History" })).toBeTruthy();
    expect(screen.queryByText(/^No changes yet/)).toBeNull();
    expect(rows()).toEqual([]);

    await act(async () => answer.resolve(ok([])));
    await screen.findByText("No changes yet. Browsing creates previews only. No photo has been moved or deleted.");
    expect(shell.callsOf("list_operations")).toEqual([{}]);
  });

  test("a failed load shows the screen's sentence and never claims an empty history", async () => {
    let fails = true;
    const shell = new FakeShell().on("list_operations", () =>
      fails ? fail("The operation history could not be read.") : ok([operationEntry("a")]),
    );
    render(<HistoryScreen shell />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Your history could not be loaded.");
    expect(alert.title).toBe("The operation history could not be read.");
    expect(screen.queryByText(/^No changes yet/)).toBeNull();

    // A later load fills the list; only the next action clears the error.
    fails = false;
    fireEvent.click(button("Refresh"));
    await screen.findByText("a.jpg");
    expect(screen.getByRole("alert").textContent).toBe("Your history could not be loaded.");
    expect(shell.callsOf("list_operations")).toHaveLength(2);
  });

  test("a failed reload keeps the list on screen", async () => {
    let fails = false;
    new FakeShell().on("list_operations", () => (fails ? fail("The operation history is unavailable.") : ok([operationEntry("a")])));
    render(<HistoryScreen shell />);
    await screen.findByText("a.jpg");
    fails = true;
    fireEvent.click(button("Refresh"));
    await screen.findByRole("alert");
    expect(rows()).toHaveLength(1);
  });

  test("45 entries show 20 at a time, in the order received", async () => {
    // Newest first as the back end sends them, even when their recorded times say otherwise.
    const entries = Array.from({ length: 45 }, (_, i) =>
      operationEntry(`p${String(i).padStart(2, "0")}`, { createdAt: 1_765_000_000 + ((i * 7) % 45) }),
    );
    show(entries);
    await screen.findByText("p00.jpg");
    const names = () => rows().map((r) => within(r).getAllByText(/\.jpg$/)[0]!.textContent);
    expect(names()).toEqual(entries.slice(0, 20).map((e) => e.filename));
    fireEvent.click(button("Show more (25 remaining)"));
    expect(rows()).toHaveLength(40);
    fireEvent.click(button("Show more (5 remaining)"));
    expect(names()).toEqual(entries.map((e) => e.filename));
    expect(screen.queryByRole("button", { name: /^Show more/ })).toBeNull();
  });

  test("an answer asked before the list on screen is dropped", async () => {
    const answers: ReturnType<typeof deferred<Reply>>[] = [];
    new FakeShell().on("list_operations", () => {
      const d = deferred<Reply>();
      answers.push(d);
      return d.promise;
    });
    render(<HistoryScreen shell />);
    await act(async () => answers[0]!.resolve(ok([operationEntry("first")])));
    await screen.findByText("first.jpg");
    fireEvent.click(button("Refresh"));
    fireEvent.click(button("Refresh"));
    await act(async () => answers[2]!.resolve(ok([operationEntry("newest")])));
    await screen.findByText("newest.jpg");
    await act(async () => answers[1]!.resolve(ok([operationEntry("older")])));
    await settle();
    expect(screen.queryByText("older.jpg")).toBeNull();
    expect(screen.getByText("newest.jpg")).toBeTruthy();
  });

  test("outside the shell only the notice shows and nothing is invoked", () => {
    const shell = new FakeShell();
    render(<HistoryScreen shell={false} />);
    expect(screen.getByText("Open the desktop app to see your history.")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    expect(shell.calls).toEqual([]);
  });
});

describe("an entry", () => {
  test.each<[string, Partial<OperationEntry>, string, string, string]>([
    ["trash applied here", {}, "Moved to Trash · from this computer · Holidays", "Done", "done"],
    ["move from the phone", { kind: "move", destination: "Trips", origin: "phone" }, "Moved to Trips · from your phone · Holidays", "Done", "done"],
    ["move without destination", { kind: "move", destination: null }, "Moved to a folder · from this computer · Holidays", "Done", "done"],
    ["older entry without a file change", { kind: "none" }, "No change · from this computer · Holidays", "Done", "done"],
    ["pending", { state: "pending" }, "Waiting for review · from this computer · Holidays", "Waiting for review", "done"],
    ["approved", { state: "approved" }, "Approved · not applied · from this computer · Holidays", "Approved · not applied", "done"],
    ["interrupted", { state: "in_flight" }, "Interrupted · from this computer · Holidays", "Interrupted", "warning"],
    ["parked", { state: "needs_attention", origin: "phone" }, "Needs attention · from your phone · Holidays", "Needs attention", "warning"],
    ["undone", { undone: true }, "Undone · from this computer · Holidays", "Undone", "muted"],
    ["folder closed", { folderName: null }, "Moved to Trash · from this computer · folder is closed", "Done", "done"],
  ])("%s: its line and its pill", async (_, changes, line, pill, style) => {
    show([operationEntry("a", changes)]);
    await screen.findByText("a.jpg");
    expect(within(row("a.jpg")).getByText(line)).toBeTruthy();
    const shownPill = within(row("a.jpg")).getByText(pill, { selector: ".pill" });
    expect(shownPill.className).toBe("pill " + style);
  });

  test.each([
    [null, "In einen Ordner verschoben · von diesem Computer · Holidays"],
    ["Ausflüge", "In Ausflüge verschoben · von diesem Computer · Holidays"],
  ])("in German a move to %s reads as a sentence", (destination, line) => {
    expect(entryLine(makeTexts("de").t, operationEntry("a", { kind: "move", destination }))).toBe(line);
  });

  test("the line's tooltip is the entry's detail, when it has one", async () => {
    show([
      operationEntry("a", { detail: "Settled by reconciliation." }),
      operationEntry("b", { state: "needs_attention", detail: "the destination already holds a file", canUndo: false }),
      operationEntry("c"),
    ]);
    await screen.findByText("a.jpg");
    const lineOf = (name: string) => within(row(name)).getByText(/ · from this computer · /);
    expect(lineOf("a.jpg").title).toBe("Settled by reconciliation.");
    expect(lineOf("b.jpg").title).toBe("the destination already holds a file");
    expect(lineOf("c.jpg").hasAttribute("title")).toBe(false);
  });

  const findInTrash = "If Undo is not available, you can find this photo in your Trash.";
  const readd = "Add this photo folder again on the Photos screen to undo or check this change.";
  test.each<[string, Partial<OperationEntry>, string[], string[]]>([
    ["applied trash", {}, [findInTrash], ["Undo this change"]],
    ["trash without a recorded place", { trashLocation: null }, [], ["Undo this change"]],
    ["undone trash", { undone: true, canUndo: false }, [], []],
    ["applied move", { kind: "move", destination: "Trips", trashLocation: null }, [], ["Undo this change"]],
    ["applied, folder closed", { folderName: null, canUndo: false }, [findInTrash, readd], []],
    ["pending, folder closed", { state: "pending", folderName: null, canUndo: false, trashLocation: null }, [], []],
    ["undone, folder closed", { undone: true, folderName: null, canUndo: false }, [], []],
    ["interrupted", { state: "in_flight", canUndo: false, canReconcile: true, trashLocation: null, completedAt: null }, [], ["Check what happened"]],
    ["interrupted, folder closed", { state: "in_flight", folderName: null, canUndo: false, trashLocation: null }, [readd], []],
  ])("%s: its notes and its buttons", async (_, changes, notes, buttons) => {
    show([operationEntry("a", changes)]);
    await screen.findByText("a.jpg");
    const entry = row("a.jpg");
    const shownNotes = [findInTrash, readd].filter((n) => within(entry).queryByText(n) !== null);
    expect(shownNotes).toEqual(notes);
    expect(within(entry).queryAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
  });
});

describe("undo and reconciliation", () => {
  test("undo sends the entry's journal id, shows the reply, and the reloaded entry reads undone", async () => {
    const { shell } = show([operationEntry("a"), operationEntry("b")]);
    await screen.findByText("a.jpg");
    fireEvent.click(within(row("a.jpg")).getByRole("button", { name: "Undo this change" }));
    const reply = await within(row("a.jpg")).findByText("Done. The photo is back where it was.");
    expect(reply.title).toBe("Undone. The photo is back where it was.");
    expect(reply.className).toBe("note");
    await waitFor(() => expect(within(row("a.jpg")).getByText("Undone", { selector: ".pill" })).toBeTruthy());
    expect(within(row("a.jpg")).getByText("Undone · from this computer · Holidays")).toBeTruthy();
    expect(within(row("a.jpg")).queryByRole("button")).toBeNull();
    expect(within(row("a.jpg")).queryByText("If Undo is not available, you can find this photo in your Trash.")).toBeNull();
    expect(shell.callsOf("undo_operation")).toEqual([{ operationId: "source-1:a" }]);
    expect(shell.callsOf("list_operations")).toHaveLength(2);
    // The other entry is untouched and can still be undone.
    expect(within(row("b.jpg")).getByRole("button", { name: "Undo this change" })).toBeTruthy();
  });

  test("each entry's buttons are described by its file name, and its reply is announced", async () => {
    show([
      operationEntry("a", { state: "in_flight", canUndo: true, canReconcile: true }),
      operationEntry("b"),
    ]);
    await screen.findByText("a.jpg");
    const description = (button: HTMLElement) =>
      (button.getAttribute("aria-describedby") ?? "")
        .split(" ")
        .map((id) => document.getElementById(id)?.textContent)
        .join(" ");
    const buttons = screen.getAllByRole("button", { name: /^(Undo this change|Check what happened)$/ });
    expect(buttons.map((b) => `${b.textContent}: ${description(b)}`)).toEqual([
      "Undo this change: a.jpg",
      "Check what happened: a.jpg",
      "Undo this change: b.jpg",
    ]);
    // The live region stands before the reply arrives, so its arrival is read out.
    const live = within(row("b.jpg")).getByRole("status");
    expect(live.textContent).toBe("");
    fireEvent.click(within(row("b.jpg")).getByRole("button", { name: "Undo this change" }));
    await waitFor(() => expect(live.textContent).toBe("Done. The photo is back where it was."));
    expect(live.isConnected).toBe(true);
  });

  test.each<[Settlement, string, boolean, string, string[]]>([
    ["applied", "Done. The change is complete.", false, "Done", ["Undo this change"]],
    ["retryable", "That did not finish. You can try again.", false, "Approved · not applied", []],
    // A parked change can be checked again later (its drive may come back, say).
    ["needs_attention", "This needs your attention. Nothing was lost.", true, "Needs attention", ["Check what happened"]],
  ])("checking an interrupted change that turns out %s", async (settlement, text, highlighted, pill, buttons) => {
    const interrupted = operationEntry("a", { state: "in_flight", canUndo: false, canReconcile: true, completedAt: null });
    const { shell, history } = show([interrupted]);
    history.settlements.set(interrupted.id, settlement);
    fireEvent.click(await screen.findByRole("button", { name: "Check what happened" }));
    const reply = await within(row("a.jpg")).findByText(text);
    expect(reply.classList.contains("highlighted")).toBe(highlighted);
    await waitFor(() => expect(within(row("a.jpg")).getByText(pill, { selector: ".pill" })).toBeTruthy());
    expect(within(row("a.jpg")).queryAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    expect(shell.callsOf("reconcile_operation")).toEqual([{ operationId: interrupted.id }]);
  });

  test.each([
    ["already_undone", "This was already undone."],
    ["unavailable", "Undo is not available, and nothing was changed: this operation is currently in progress."],
    ["failed", "Undo failed, and nothing was changed: restore from Trash failed: filesystem check failed: Input/output error (os error 5)."],
    ["folder_closed", "Choose this photo folder again before undoing. Nothing was changed."],
  ])("an undo answered %s asks for attention, with the back end's sentence as tooltip", async (status, message) => {
    const shell = new FakeShell();
    new FakeHistory(shell, [operationEntry("a")]);
    shell.on("undo_operation", () => ok({ status, message }));
    render(<HistoryScreen shell />);
    fireEvent.click(await screen.findByRole("button", { name: "Undo this change" }));
    const reply = await screen.findByText("This needs your attention. Nothing was lost.");
    expect(reply.title).toBe(message);
    expect(reply.className).toBe("note highlighted");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("while an action runs, Refresh and every action button are disabled", async () => {
    const answer = deferred<Reply>();
    const shell = new FakeShell();
    new FakeHistory(shell, [operationEntry("a"), operationEntry("b", { state: "in_flight", canUndo: false, canReconcile: true })]);
    shell.on("undo_operation", () => answer.promise);
    render(<HistoryScreen shell />);
    await screen.findByText("a.jpg");
    fireEvent.click(within(row("a.jpg")).getByRole("button", { name: "Undo this change" }));
    await settle();
    expect([button("Refresh"), button("Undo this change"), button("Check what happened")].map((b) => b.disabled)).toEqual([true, true, true]);
    expect(button("Open Trash").disabled).toBe(false);
    await act(async () => answer.resolve(ok({ status: "undone", message: "Undone. The photo is back where it was." })));
    await screen.findByText("Done. The photo is back where it was.");
    await waitFor(() => expect(button("Refresh").disabled).toBe(false));
    expect(button("Check what happened").disabled).toBe(false);
  });

  test("a failed action shows the screen's sentence, keeps the list and clears the error on the next one", async () => {
    let refuse = true;
    const shell = new FakeShell();
    const history = new FakeHistory(shell, [operationEntry("a")]);
    shell.on("undo_operation", () => {
      if (refuse) return fail("Unknown operation.");
      history.entries = history.entries.map((e) => ({ ...e, undone: true, canUndo: false }));
      return ok({ status: "undone", message: "Undone. The photo is back where it was." });
    });
    render(<HistoryScreen shell />);
    fireEvent.click(await screen.findByRole("button", { name: "Undo this change" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("That could not be completed. Nothing was changed.");
    expect(alert.title).toBe("Unknown operation.");
    expect(screen.queryByText(/^Done\./)).toBeNull();
    expect(button("Undo this change").disabled).toBe(false);
    // No reload after a refused action: the list on screen is still the one last loaded.
    expect(shell.callsOf("list_operations")).toHaveLength(1);

    refuse = false;
    fireEvent.click(button("Undo this change"));
    await screen.findByText("Done. The photo is back where it was.");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("a reply stays under its entry across a refresh", async () => {
    show([operationEntry("a")]);
    fireEvent.click(await screen.findByRole("button", { name: "Undo this change" }));
    await screen.findByText("Done. The photo is back where it was.");
    await waitFor(() => expect(button("Refresh").disabled).toBe(false));
    fireEvent.click(button("Refresh"));
    await settle();
    expect(within(row("a.jpg")).getByText("Done. The photo is back where it was.")).toBeTruthy();
  });
});

describe("the Trash card", () => {
  test("Open Trash opens it; a failure is the screen's own error", async () => {
    let fails = false;
    const shell = new FakeShell().on("open_trash", () => (fails ? fail("The Trash folder could not be opened.") : ok(null)));
    new FakeHistory(shell, []);
    render(<HistoryScreen shell />);
    const card = screen.getByRole("region", { name: "Where deleted photos go" });
    expect(within(card).getByText(/^Deleted photos go to your computer’s Trash\./)).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "Open Trash" }));
    await settle();
    expect(shell.callsOf("open_trash")).toEqual([{}]);
    expect(screen.queryByRole("alert")).toBeNull();

    fails = true;
    fireEvent.click(within(card).getByRole("button", { name: "Open Trash" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("The Trash could not be opened.");
    expect(alert.title).toBe("The Trash folder could not be opened.");
  });
});
