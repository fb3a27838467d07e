import { defineConfig } from "vitest/config";

// The page benchmark (not part of the tests): `npm run bench` after `npm run build`.
export default defineConfig({
  test: {
    environment: "node",
    include: ["bench/**/*.bench.ts"],
    testTimeout: 600_000,
    hookTimeout: 60_000,
  },
});
