import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import type { PendingItem, SessionOverview } from "../records";
import { deferred, FakeShell, fail, ok } from "../testing/fakeShell";
import { ReviewScreen } from "./ReviewScreen";

const item = (imageId: string, action: PendingItem["action"], destination: string | null = null): PendingItem => ({
  imageId,
  filename: imageId + ".jpg",
  action,
  destination,
  applicable: action === "delete" || destination !== null,
});

const overview = (pending: PendingItem[], revision = 1, folderId = "a"): SessionOverview => ({
  sessionId: "session-" + folderId,
  folderId,
  folderName: folderId === "a" ? "Alpha" : "Beta",
  revision,
  imageCount: 10,
  state: "inPlace",
  keptAside: 0,
  destinations: [{ id: "trips", name: "Trips" }],
  pending,
});

const folders = [{ id: "a", name: "Alpha" }];
const noop = () => undefined;

function show(list = folders, onOverview: (o: SessionOverview) => void = noop) {
  return render(<ReviewScreen shell folders={list} onOverview={onOverview} onNavigate={noop} onApplied={noop} />);
}

describe("the apply button", () => {
  test.each([
    [[item("1", "delete"), item("2", "keep", "Trips")], "Apply 2 changes (move 1 to Trash)…"],
    [[item("1", "keep", "Trips")], "Apply 1 change…"],
    [[item("1", "delete"), item("2", "delete"), item("3", "skip")], "Apply 2 changes (move 2 to Trash)…"],
  ])("case %#: reads as expected", async (pending, label) => {
    new FakeShell().on("session_overview", () => ok(overview(pending)));
    show();
    await screen.findByRole("button", { name: label });
  });

  test("only skips and keeps in place: no choices, no button, and the note", async () => {
    new FakeShell().on("session_overview", () => ok(overview([item("1", "skip"), item("2", "keep")])));
    show();
    await screen.findByText("No phone choices yet. Photos you sort on your phone will show up here.");
    expect(screen.getByText("Photos you kept in place need no change.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^Apply/ })).toBeNull();
    expect(screen.getByText("10 photos · 0 choices to review")).toBeTruthy();
  });
});

describe("a folder that is not in place", () => {
  test.each([
    ["away", "This folder’s drive was taken out. Its review is kept until the drive is back; then check again."],
    ["otherDrive", "Another drive is at this folder’s place. Its review is kept until its own drive is back. Start a new review drops it and reviews the drive that is here."],
  ] as const)("while its state is %s, its sentence replaces the whole review; the next load shows it again", async (state, sentence) => {
    let answer = overview([item("1", "delete"), item("2", "keep", "Trips")]);
    new FakeShell().on("session_overview", () => ok(answer));
    const navigated: string[] = [];
    render(
      <ReviewScreen shell folders={folders} onOverview={noop} onNavigate={(to) => navigated.push(to)} onApplied={noop} />,
    );
    await screen.findByRole("button", { name: "Apply 2 changes (move 1 to Trash)…" });

    answer = { ...overview([]), state, imageCount: 0 };
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    const status = await screen.findByText(sentence);
    expect(screen.queryByRole("button", { name: /^Apply/ })).toBeNull();
    expect(screen.queryAllByRole("button", { name: /^Remove/ })).toEqual([]);
    expect(screen.queryByText(/No phone choices yet/)).toBeNull();
    expect(screen.queryByText(/choices? to review/)).toBeNull();
    expect(screen.queryByText("Subfolders your phone can use")).toBeNull();
    fireEvent.click(within(status.closest(".folder-state") as HTMLElement).getByRole("button", { name: "Photos" }));
    expect(navigated).toEqual(["photos"]);

    answer = overview([item("1", "delete")]);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByRole("button", { name: "Apply 1 change (move 1 to Trash)…" });
    expect(screen.queryByText(sentence)).toBeNull();
  });

  test("with every decision kept aside, the screen says none of the reviewed photos is here", async () => {
    new FakeShell().on("session_overview", () => ok({ ...overview([]), keptAside: 2 }));
    show();
    await screen.findByText(
      "None of this folder’s reviewed photos is here as it was reviewed. Its decisions are kept aside until the photos are back.",
    );
    expect(screen.queryByText(/No phone choices yet/)).toBeNull();
  });
});

type Reply = ReturnType<typeof ok>;

describe("loading", () => {
  test("an answer older than the overview on screen is dropped", async () => {
    const answers: ReturnType<typeof deferred<Reply>>[] = [];
    const shell = new FakeShell()
      .on("session_overview", () => {
        const d = deferred<Reply>();
        answers.push(d);
        return d.promise;
      })
      .on("confirm_pending_batch", () => ok([]));
    const reported: number[] = [];
    show(folders, (o) => reported.push(o.revision));
    const many = (n: number) => Array.from({ length: n }, (_, i) => item(String(i), "delete"));

    await act(async () => answers[0]!.resolve(ok(overview(many(1), 1))));
    const refresh = await screen.findByRole("button", { name: "Refresh" });
    fireEvent.click(refresh);
    fireEvent.click(refresh);
    expect(answers).toHaveLength(3);
    await act(async () => answers[2]!.resolve(ok(overview(many(3), 3))));
    await screen.findByRole("button", { name: "Apply 3 changes (move 3 to Trash)…" });
    await act(async () => answers[1]!.resolve(ok(overview(many(2), 2))));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    const apply = screen.getByRole("button", { name: "Apply 3 changes (move 3 to Trash)…" });
    expect(reported).toEqual([1, 3]);

    fireEvent.click(apply);
    fireEvent.click(within(screen.getByRole("group", { name: "Confirm changes" })).getByRole("button", { name: "Apply changes" }));
    await act(async () => {});
    expect(shell.callsOf("confirm_pending_batch")).toEqual([{ folderId: "a", expectedRevision: 3 }]);
  });

  test("a failed load keeps the overview and its error until a discard", async () => {
    let fails = false;
    const shell = new FakeShell()
      .on("session_overview", () => (fails ? fail("That folder is no longer open.") : ok(overview([item("1", "delete")]))))
      .on("discard_pending_decision", () => ok(null));
    show();
    const refresh = await screen.findByRole("button", { name: "Refresh" });
    fails = true;
    fireEvent.click(refresh);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("This folder could not be loaded.");
    expect(alert.title).toBe("That folder is no longer open.");
    expect(screen.getByText("1.jpg")).toBeTruthy();
    fails = false;
    fireEvent.click(screen.getByRole("button", { name: "Remove choice" }));
    await act(async () => {});
    expect(screen.queryByRole("alert")).toBeNull();
    expect(shell.callsOf("discard_pending_decision")).toEqual([{ folderId: "a", imageId: "1" }]);
  });
});

describe("applying", () => {
  test("the results show each photo, a failed one as needing attention", async () => {
    let pending = [item("1", "delete"), item("2", "keep", "Trips")];
    const shell = new FakeShell()
      .on("session_overview", () => ok(overview(pending, pending.length === 2 ? 4 : 5)))
      .on("confirm_pending_batch", () => {
        pending = [item("2", "keep", "Trips")];
        return ok([
          { operationId: "desktop-1", filename: "1.jpg", status: "applied", code: null, message: "Done. This change can be undone from Safety & Undo." },
          { operationId: "desktop-2", filename: "2.jpg", status: "failed", code: "changed_since_review", message: "The photo changed after you reviewed it." },
        ]);
      });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Apply 2 changes (move 1 to Trash)…" }));
    const box = screen.getByRole("group", { name: "Confirm changes" });
    expect(within(box).getByText("Apply these 2 changes now?")).toBeTruthy();
    fireEvent.click(within(box).getByRole("button", { name: "Apply changes" }));
    const results = await screen.findByRole("region", { name: "Results" });
    const rows = within(results).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      "1.jpgDone.Done",
      "2.jpgThis one needs your attention. Nothing was lost.Needs attention",
    ]);
    expect(within(rows[1]!).getByText("2.jpg").parentElement!.title).toBe("The photo changed after you reviewed it.");
    await screen.findByRole("button", { name: "Apply 1 change…" });
    expect(shell.callsOf("confirm_pending_batch")).toEqual([{ folderId: "a", expectedRevision: 4 }]);
  });

  test("a refused batch shows the error, closes the box and loads the new choices", async () => {
    let revision = 1;
    new FakeShell()
      .on("session_overview", () => ok(overview(revision === 1 ? [item("1", "delete")] : [item("1", "delete"), item("2", "delete")], revision)))
      .on("confirm_pending_batch", () => {
        revision = 2;
        return fail("The pending changes were updated since you reviewed them. Review them again.");
      });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Apply 1 change (move 1 to Trash)…" }));
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The changes could not be applied. Nothing was changed.");
    await screen.findByRole("button", { name: "Apply 2 changes (move 2 to Trash)…" });
    expect(screen.queryByRole("group", { name: "Confirm changes" })).toBeNull();
  });
});

describe("folders", () => {
  test("one folder has no folder row; with two the first shows until another is picked or removed", async () => {
    const shell = new FakeShell().on("session_overview", (args) => ok(overview([], 1, String(args.folderId))));
    const two = [...folders, { id: "b", name: "Beta" }];
    const view = show(folders);
    await screen.findByRole("region", { name: "Session for Alpha" });
    expect(screen.queryByRole("group", { name: "Folders" })).toBeNull();

    view.rerender(<ReviewScreen shell folders={two} onOverview={noop} onNavigate={noop} onApplied={noop} />);
    const row = screen.getByRole("group", { name: "Folders" });
    expect(within(row).getByRole("button", { name: "Alpha" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(row).getByRole("button", { name: "Beta" }));
    await screen.findByRole("region", { name: "Session for Beta" });

    view.rerender(<ReviewScreen shell folders={[...folders, { id: "c", name: "Gamma" }]} onOverview={noop} onNavigate={noop} onApplied={noop} />);
    await screen.findByRole("region", { name: "Session for Alpha" });
    expect(shell.callsOf("session_overview").map((a) => a.folderId)).toEqual(["a", "b", "a"]);
  });

  test("outside the shell only the notice shows", () => {
    const shell = new FakeShell();
    FakeShell.remove();
    render(<ReviewScreen shell={false} folders={folders} onOverview={noop} onNavigate={noop} onApplied={noop} />);
    expect(screen.getByText("Open the desktop app to review changes.")).toBeTruthy();
    expect(shell.calls).toEqual([]);
  });
});

// A session whose discards drop the choice, as the back end's do.
function discardingShell(pending: PendingItem[]) {
  let left = pending;
  return new FakeShell()
    .on("session_overview", () => ok(overview(left)))
    .on("discard_pending_decision", (args) => {
      left = left.filter((p) => p.imageId !== args.imageId);
      return ok(null);
    });
}

const described = (element: Element) => document.getElementById(element.getAttribute("aria-describedby") ?? "")?.textContent;
const focused = () => document.activeElement as HTMLElement;

describe("focus and announcements", () => {
  test("each Remove choice is described by its photo's name", async () => {
    discardingShell([item("1", "delete"), item("2", "keep", "Trips")]);
    show();
    await screen.findByText("2.jpg");
    expect(screen.getAllByRole("button", { name: "Remove choice" }).map(described)).toEqual(["1.jpg", "2.jpg"]);
  });

  test.each([
    ["the middle row", ["1", "2", "3"], 1, "3.jpg"],
    ["the last row", ["1", "2", "3"], 2, "2.jpg"],
    ["the only row", ["1"], 0, null],
  ])("removing %s moves the focus to the row in its place, else the heading", async (_, ids, index, next) => {
    discardingShell(ids.map((id) => item(id, "delete")));
    show();
    await screen.findByText(ids.at(-1) + ".jpg");
    const button = screen.getAllByRole("button", { name: "Remove choice" })[index]!;
    button.focus();
    fireEvent.click(button);
    await waitFor(() => expect(screen.queryByText(ids[index] + ".jpg")).toBeNull());
    if (next === null) {
      await waitFor(() => expect(focused().textContent).toBe("Review changes"));
      expect(focused().tagName).toBe("H2");
    } else {
      await waitFor(() => expect(focused().textContent).toBe("Remove choice"));
      expect(described(focused())).toBe(next);
    }
  });

  test("the confirmation box takes the focus, gives it back, and an apply hands it to the announced results", async () => {
    const shell = new FakeShell()
      .on("session_overview", () => ok(overview([item("1", "delete")])))
      .on("confirm_pending_batch", () =>
        ok([{ operationId: "desktop-1", filename: "1.jpg", status: "applied", code: null, message: "" }]),
      );
    show();
    const open = await screen.findByRole("button", { name: "Apply 1 change (move 1 to Trash)…" });
    const live = screen.getByRole("status");
    expect(live.textContent).toBe("");
    open.focus();
    fireEvent.click(open);
    await waitFor(() => expect(focused().textContent).toBe("Keep reviewing"));
    fireEvent.click(focused());
    await waitFor(() => expect(focused().textContent).toBe("Apply 1 change (move 1 to Trash)…"));
    fireEvent.click(focused());
    await waitFor(() => expect(focused().textContent).toBe("Keep reviewing"));
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    await waitFor(() => expect(focused().textContent).toBe("Results"));
    expect(live.isConnected).toBe(true);
    expect(within(live).getByRole("region", { name: "Results" })).toBeTruthy();
    expect(shell.callsOf("confirm_pending_batch")).toHaveLength(1);
  });

  test("a refused apply puts the focus back on the apply button", async () => {
    new FakeShell()
      .on("session_overview", () => ok(overview([item("1", "delete")])))
      .on("confirm_pending_batch", () => fail("The pending changes were updated since you reviewed them. Review them again."));
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Apply 1 change (move 1 to Trash)…" }));
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    await screen.findByRole("alert");
    await waitFor(() => expect(focused().textContent).toBe("Apply 1 change (move 1 to Trash)…"));
  });
});

describe("a choice whose photo waits for an interrupted change", () => {
  test.each([
    [true, 1],
    [false, 0],
    [undefined, 0],
  ])("waiting %s: the row shows the sentence %i times, and the apply still counts the choice", async (waiting, shown) => {
    const held = { ...item("1", "delete"), waiting };
    new FakeShell().on("session_overview", () => ok(overview([held, item("2", "keep", "Trips")])));
    show();
    await screen.findByRole("button", { name: "Apply 2 changes (move 1 to Trash)…" });
    const sentence = "Waiting for an interrupted change of this photo. Check what happened to it in the History first.";
    expect(screen.queryAllByText(sentence)).toHaveLength(shown);
    const row = screen.getByText("1.jpg").closest("li");
    expect(row).toBeTruthy();
    expect(within(row as HTMLElement).queryAllByText(sentence)).toHaveLength(shown);
  });
});
