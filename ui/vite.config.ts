import { defineConfig } from "vite";
import preact from "@preact/preset-vite";

// The built page is embedded into the executable and served from the root of its own origin,
// so the layout is fixed: index.html at the root of dist/, hashed files under dist/assets/.
export default defineConfig({
  plugins: [preact()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    target: "es2022",
    // No inline scripts or data: assets, so a strict content security policy can serve the page.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
