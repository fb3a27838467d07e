import { defineConfig } from "vitest/config";

// Browser tests against the built page (run `npm run build` first). One browser at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
