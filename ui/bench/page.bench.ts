// Measures the built page: its size (JavaScript and CSS, compressed) and, in Debian's chromium
// with an answering stand-in for the back end, the time from navigation to the first screen drawn
// and to 48 preview tiles shown. Each figure is printed beside its floor measured in the same run:
// the size of the interface library's own runtime, and the time to draw a static page with one
// heading from the same server. BRISVALE_BENCH_RUNS sets the number of page loads (default 9).
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { loadavg } from "node:os";
import { brotliCompressSync, gzipSync, constants } from "node:zlib";
import { expect, test } from "vitest";
import { FakeBackend, folderId, folderView, jpegDataUrl, launch, ok, openPage, serveDist } from "../tests/e2e/harness";

const UI = resolve(import.meta.dirname, "..");
const runs = Number(process.env.BRISVALE_BENCH_RUNS ?? 9);
if (!Number.isInteger(runs) || runs < 1) {
  throw new Error(`BRISVALE_BENCH_RUNS is the number of page loads, 1 or more, not "${process.env.BRISVALE_BENCH_RUNS}"`);
}

function compressed(bytes: Buffer) {
  return {
    raw: bytes.length,
    gzip: gzipSync(bytes, { level: 9 }).length,
    brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  };
}

const kib = (n: number) => (n / 1024).toFixed(1) + " KiB";
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const best = (xs: number[]) => Math.min(...xs);

// The rows whose figure or anchor could not be measured; the test fails on any, so that the
// benchmark run is reported incomplete.
const unavailable: string[] = [];

// One line of the benchmarks' summary table (gathered by scripts/bench.sh): no goal is set for the
// page, so the row only reports its figure, its anchor and the ratio. A figure that is not a
// measurement (no runs, not a number) reads "unavailable", and so does an anchor whose median is
// of no size; no ratio is printed over either.
function summaryRow(name: string, unit: string, ours: number[], anchor: number[], load: number) {
  const measured = (xs: number[]) => xs.length > 0 && xs.every(Number.isFinite);
  const text = (xs: number[]) => `${median(xs).toFixed(1)} ${unit} (best ${best(xs).toFixed(1)}, n=${xs.length})`;
  const oursText = measured(ours) ? text(ours) : "unavailable";
  const anchorUsable = measured(anchor) && median(anchor) > 0;
  const anchorText = anchorUsable ? text(anchor) : "unavailable";
  if (!measured(ours)) console.log(`${name}: our figure unavailable: ${ours.length} runs, ${ours.join(", ")}`);
  if (!anchorUsable) console.log(`${name}: anchor unavailable: ${anchor.length} runs, ${anchor.join(", ")} ${unit}`);
  if (!measured(ours) || !anchorUsable) unavailable.push(name);
  const ratio = measured(ours) && anchorUsable ? `${(median(ours) / median(anchor)).toFixed(2)}x` : "-";
  console.log(["BENCH-ROW", name, oursText, anchorText, ratio, "-", "-", load.toFixed(1)].join("\t"));
}

test("page size and time to first screen and to 48 tiles", async () => {
  const assets = join(UI, "dist", "assets");
  const files = readdirSync(assets).filter((f) => f.endsWith(".js") || f.endsWith(".css"));
  const page = compressed(Buffer.concat(files.map((f) => readFileSync(join(assets, f)))));
  const require = createRequire(join(UI, "package.json"));
  const runtime = compressed(readFileSync(require.resolve("preact").replace(/[^/]+$/, "preact.min.js")));
  console.log(
    `page JS+CSS: ${kib(page.raw)} raw, ${kib(page.gzip)} gzip, ${kib(page.brotli)} brotli` +
      ` | floor, the library runtime alone: ${kib(runtime.raw)} raw, ${kib(runtime.gzip)} gzip, ${kib(runtime.brotli)} brotli`,
  );

  const load = loadavg()[0]!;
  summaryRow("page JS+CSS brotli vs the library runtime", "KiB", [page.brotli / 1024], [runtime.brotli / 1024], load);

  const site = await serveDist();
  const browser = await launch();
  const tile = jpegDataUrl("tile");
  const backend = new FakeBackend()
    .on("list_folders", () => ok([folderView(folderId(1), "Camera roll", 500)]))
    .on("list_subfolders", () => ok([]))
    .on("disk_access_blocked", () => ok(false))
    .on("session_overview", (args) =>
      ok({ sessionId: "s", folderId: args.folderId, folderName: "", revision: 1, imageCount: 500, destinations: [], pending: [] }),
    )
    .on("image_preview", () => ok({ dataUrl: tile, width: 240, height: 180 }));
  try {
    const first: number[] = [];
    const tiles: number[] = [];
    const floor: number[] = [];
    for (let i = 0; i < runs; i++) {
      const p = await openPageTimed(browser.context, site.url, backend);
      first.push(p.first);
      tiles.push(p.tiles);
      floor.push(await staticPageTime(browser.context, site.url));
    }
    console.log(
      `navigation to first screen: median ${median(first).toFixed(0)} ms, to 48 tiles: median ${median(tiles).toFixed(0)} ms` +
        ` | floor, a static page with one heading: median ${median(floor).toFixed(0)} ms (${runs} loads each)`,
    );
    summaryRow("page, navigation to first screen vs a static page", "ms", first, floor, load);
    summaryRow("page, navigation to 48 tiles vs a static page", "ms", tiles, floor, load);
  } finally {
    await browser.close();
    await site.close();
  }
  expect(page.raw).toBeGreaterThan(0);
  expect(unavailable, "rows without a figure or an anchor").toEqual([]);
}, 600_000);

// Times are taken inside the page, from the navigation's start (performance.now()), so that the
// driver's own round trips do not count. An image that finishes loading changes no markup, so a
// load listener touches an attribute to wake the observer.
const PROBE = `
  window.__bench = {};
  new MutationObserver(() => {
    const b = window.__bench;
    if (b.first === undefined && document.querySelector("h1")) {
      requestAnimationFrame(() => (b.first ??= performance.now()));
    }
    if (b.tiles === undefined) {
      const done = Array.from(document.querySelectorAll(".tile img")).filter((img) => img.complete && img.naturalWidth > 0);
      if (done.length >= 48) requestAnimationFrame(() => (b.tiles ??= performance.now()));
    }
  }).observe(document, { childList: true, subtree: true, attributes: true });
  document.addEventListener("load", () => document.body && document.body.toggleAttribute("data-bench"), true);
`;

async function openPageTimed(context: Awaited<ReturnType<typeof launch>>["context"], url: string, backend: FakeBackend) {
  // A tall window, so that all 48 tiles of the first page are within reach of the lazy loading.
  const timed = await openPage(context, url, backend, { viewport: { width: 1280, height: 4000 }, initScript: PROBE });
  await timed.waitForFunction(() => (window as unknown as { __bench: { tiles?: number } }).__bench.tiles !== undefined);
  const result = await timed.evaluate(() => (window as unknown as { __bench: { first: number; tiles: number } }).__bench);
  await timed.close();
  return result;
}

async function staticPageTime(context: Awaited<ReturnType<typeof launch>>["context"], url: string) {
  const page = await context.newPage();
  await page.route(url + "static", (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><h1>Brisvale</h1>" }));
  await page.addInitScript({ content: PROBE });
  await page.goto(url + "static");
  await page.waitForFunction(() => (window as unknown as { __bench: { first?: number } }).__bench.first !== undefined);
  const took = await page.evaluate(() => (window as unknown as { __bench: { first: number } }).__bench.first);
  await page.close();
  return took;
}
