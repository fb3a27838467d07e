import { defineConfig } from "vitest/config";

// Browser tests against the real program: the built test host serves the embedded page and
// answers its commands over a scratch data folder. The steps of one file build on each other, so
// nothing is retried, and one file runs at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/real/**/*.real.ts"],
    testTimeout: 180_000,
    hookTimeout: 180_000,
    // A page on a busy machine may take seconds to show what a test waits for.
    expect: { poll: { timeout: 30_000 } },
    fileParallelism: false,
    retry: 0,
  },
});
