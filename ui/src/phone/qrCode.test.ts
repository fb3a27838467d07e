import jsQR from "jsqr";
import { describe, expect, test } from "vitest";
import { darkModulesPath, encodePairingCode, QUIET_ZONE, type QrMatrix } from "./qrCode";

// What a phone scanning the screen would read: the symbol drawn black on white at 4 pixels a
// module with its quiet zone, decoded by an independent reader.
function scan(matrix: QrMatrix) {
  const scale = 4;
  const side = (matrix.size + 2 * QUIET_ZONE) * scale;
  const pixels = new Uint8ClampedArray(side * side * 4).fill(255);
  for (let y = 0; y < matrix.size; y++) {
    for (let x = 0; x < matrix.size; x++) {
      if (!matrix.dark[y]![x]) continue;
      for (let dy = 0; dy < scale; dy++) {
        for (let dx = 0; dx < scale; dx++) {
          const at = (((y + QUIET_ZONE) * scale + dy) * side + (x + QUIET_ZONE) * scale + dx) * 4;
          pixels.fill(0, at, at + 3);
        }
      }
    }
  }
  return jsQR(pixels, side, side, { inversionAttempts: "dontInvert" });
}

// The error correction level and mask written in the symbol's first copy of its format bits.
function formatOf(matrix: QrMatrix) {
  const at = (x: number, y: number) => (matrix.dark[y]![x] ? 1 : 0);
  const cells: [number, number][] = [
    [8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8],
    [7, 8], [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8],
  ];
  let bits = 0;
  cells.forEach(([x, y], i) => (bits |= at(x, y) << i));
  const data = (bits ^ 0x5412) >> 10;
  const level = ["M", "L", "H", "Q"][data >> 3];
  return { level, mask: data & 7 };
}

const payload = JSON.stringify({
  version: 2,
  desktopId: "0f8c2a4e-51b7-4d0e-9a63-2c7e1f5b8d90",
  endpoint: "https://192.168.1.20:49731",
  certificateFingerprint: "3b".repeat(32),
  pairingToken: "Qm9sZC1yYW5kb20tdG9rZW4tZm9yLXRlc3RzLTQzY2g",
  expiresAt: "2026-12-16T07:05:00Z",
});

describe("the pairing code", () => {
  test("a typical invitation scans back to its exact text, at level M in the smallest version", () => {
    // 292 bytes: version 12 at level M holds 287 bytes, version 13 holds 331.
    expect(payload).toHaveLength(292);
    const matrix = encodePairingCode(payload)!;
    expect(matrix.version).toBe(13);
    expect(matrix.size).toBe(17 + 4 * 13);
    expect(formatOf(matrix).level).toBe("M");
    const read = scan(matrix);
    expect(read?.data).toBe(payload);
    expect(read?.version).toBe(13);
  });

  // Byte-mode capacities at level M from the standard's table: the last length of a version and
  // the first of the next. Digits would fit a smaller version in numeric mode, and 20 bytes would
  // also fit version 2 at level Q; neither may change the symbol.
  test.each([
    [1, 1],
    [14, 1],
    [15, 2],
    [20, 2],
    [26, 2],
    [27, 3],
    [213, 10],
    [214, 11],
    [2331, 40],
  ])("%i digits take version %i at level M", (length, version) => {
    const text = "7".repeat(length);
    const matrix = encodePairingCode(text)!;
    expect({ version: matrix.version, level: formatOf(matrix).level }).toEqual({ version, level: "M" });
    expect(scan(matrix)?.data).toBe(text);
  });

  test("a text too long for version 40 gives no code", () => {
    expect(encodePairingCode("7".repeat(2332))).toBeNull();
  });

  test("the path has one unit square per dark module, past the quiet zone", () => {
    const matrix = encodePairingCode("x")!;
    const squares = [...darkModulesPath(matrix).matchAll(/M(\d+),(\d+)h1v1h-1z/g)].map((m) => [Number(m[1]), Number(m[2])]);
    const dark = matrix.dark.flatMap((row, y) => row.flatMap((d, x) => (d ? [[x + 4, y + 4]] : [])));
    expect(squares).toEqual(dark);
    // The finder pattern's corner is the first dark module.
    expect(squares[0]).toEqual([4, 4]);
  });
});
