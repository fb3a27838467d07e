import { defineConfig } from "vitest/config";

// Browser tests against the built page (run `npm run build` first). One browser at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.e2e.ts"],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // A page on a busy machine may take seconds to show what a test waits for.
    expect: { poll: { timeout: 30_000 } },
    fileParallelism: false,
  },
});
