import { expect, test } from "vitest";
import { isAcceptableFolderName } from "./folderName";

test.each([
  ["Trips", true],
  ["  Trips  ", true],
  ["Ünïcødé 名前", true],
  ["a".repeat(100), true],
  ["😀".repeat(100), true],
  ["a".repeat(101), false],
  ["", false],
  ["   \t ", false],
  [".hidden", false],
  ["  .hidden", false],
  ["a/b", false],
  ["a\\b", false],
  ["tab\there", false],
  ["bell\u0007", false],
  ["del\u007f", false],
  ["ends.", true],
])("%j acceptable: %s", (name, expected) => {
  expect(isAcceptableFolderName(name)).toBe(expected);
});
