import { describe, expect, test } from "vitest";
import { clampOffset, panBy, REST, wheelZoom, zoomAbout, zoomIn, zoomOut, type Geometry, type ZoomState } from "./zoom";

// A 1000×500 stage showing a 2000×1000 photo: fit factor 0.5, so at scale 1 the photo fills it.
const g: Geometry = { W: 1000, H: 500, w: 2000, h: 1000 };

describe("zoom viewer", () => {
  test("steps of 1.5 from rest, clamped to 1..8", () => {
    let v: ZoomState = REST;
    const seen: number[] = [];
    for (let i = 0; i < 6; i++) {
      v = zoomAbout(v, zoomIn, 0, 0, g);
      seen.push(Math.round(v.s * 100));
    }
    expect(seen).toEqual([150, 225, 338, 506, 759, 800]);
    expect(zoomAbout({ s: 1.5, x: 0, y: 0 }, zoomOut, 0, 0, g)).toEqual(REST);
    expect(zoomAbout(REST, zoomOut, 0, 0, g)).toEqual(REST);
  });

  test("a new scale of exactly 1 resets the offset", () => {
    expect(zoomAbout({ s: 2, x: 300, y: -100 }, () => 1, 50, 50, g)).toEqual(REST);
    expect(zoomAbout({ s: 2, x: 300, y: -100 }, wheelZoom(1000), 50, 50, g)).toEqual(REST);
  });

  test("zooming about a point keeps the photo's point under it", () => {
    const start = { s: 2, x: 100, y: 50 };
    const px = 200;
    const py = -80;
    // The photo point under (px, py) sits at (px - x) / s from the photo's centre.
    const before = [(px - start.x) / start.s, (py - start.y) / start.s];
    const v = zoomAbout(start, (s) => s * 1.5, px, py, g);
    expect([(px - v.x) / v.s, (py - v.y) / v.s]).toEqual(before);
  });

  test("the clamp stops the photo at its edges", () => {
    // At scale 2 the photo is 2000×1000 on screen: it may move ±500 and ±250.
    expect(clampOffset({ s: 2, x: 900, y: -900 }, g)).toEqual({ s: 2, x: 500, y: -250 });
    // Zooming about a far corner from rest would leave the stage uncovered without the clamp.
    const v = zoomAbout(REST, () => 2, 2000, 2000, g);
    expect(v).toEqual({ s: 2, x: -500, y: -250 });
    // A narrow photo never moves sideways until it is wider than the stage.
    const tall: Geometry = { W: 1000, H: 500, w: 500, h: 1000 };
    expect(clampOffset({ s: 3, x: 400, y: 400 }, tall)).toEqual({ s: 3, x: 0, y: 400 });
    expect(clampOffset({ s: 6, x: 400, y: 400 }, tall)).toEqual({ s: 6, x: 250, y: 400 });
  });

  test("panning moves only a zoomed photo", () => {
    expect(panBy(REST, 40, 40, g)).toEqual(REST);
    expect(panBy({ s: 2, x: 0, y: 0 }, 40, -30, g)).toEqual({ s: 2, x: 40, y: -30 });
    expect(panBy({ s: 2, x: 480, y: 0 }, 40, 0, g)).toEqual({ s: 2, x: 500, y: 0 });
  });

  test("the wheel zooms by e^(-0.01·Δy)", () => {
    expect(wheelZoom(-100)(1)).toBeCloseTo(Math.E);
    expect(wheelZoom(100)(2)).toBeCloseTo(2 / Math.E);
  });
});
