import { describe, expect, test } from "vitest";
import type { FolderView } from "../records";
import { chosen, removed, rescanFailed, rescanned, restored } from "./library";

const view = (id: string, images = 1): FolderView => ({
  id,
  name: id.toUpperCase(),
  images: Array.from({ length: images }, (_, i) => ({ id: `${id}${i}`, filename: `${i}.jpg` })),
  skipped: 0,
  truncated: false,
  keptAside: 0,
});

describe("the folder list", () => {
  test("restoring selects the first folder, or none", () => {
    expect(restored([view("a"), view("b")]).selectedId).toBe("a");
    expect(restored([]).selectedId).toBeNull();
  });

  test("a chosen folder is appended and selected; one already listed replaces its card", () => {
    const lib = restored([view("a"), view("b")]);
    expect(chosen(lib, view("c"))).toEqual({ folders: [view("a"), view("b"), view("c")], selectedId: "c" });
    const again = chosen(lib, view("a", 5));
    expect(again.folders.map((f) => [f.id, f.images.length])).toEqual([["a", 5], ["b", 1]]);
    expect(again.selectedId).toBe("a");
  });

  test("rescans replace the entry, or empty its photos when they fail", () => {
    const lib = restored([view("a"), view("b", 3)]);
    expect(rescanned(lib, view("b", 7)).folders[1]!.images).toHaveLength(7);
    const failed = rescanFailed(lib, "b");
    expect(failed.folders.map((f) => f.images.length)).toEqual([1, 0]);
    expect(failed.selectedId).toBe("a");
  });

  test.each([
    [["a"], "a", "a", [], null],
    [["a", "b", "c"], "b", "b", ["a", "c"], "a"],
    [["a", "b", "c"], "a", "a", ["b", "c"], "b"],
    [["a", "b"], "a", "b", ["a"], "a"],
  ])("removing from %j with %s selected: remove %s", (ids, selectedId, id, left, selectedAfter) => {
    const lib = { folders: ids.map((i) => view(i)), selectedId };
    const after = removed(lib, id);
    expect(after.folders.map((f) => f.id)).toEqual(left);
    expect(after.selectedId).toBe(selectedAfter);
  });
});
