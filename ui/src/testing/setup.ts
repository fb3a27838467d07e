import { cleanup, configure } from "@testing-library/preact";
import { afterEach } from "vitest";
import { FakeShell } from "./fakeShell";

// The machine running the tests may be busy; waiting longer only slows a failing test.
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => {
  cleanup();
  FakeShell.remove();
  localStorage.clear();
});
