// Zoom and pan of the inspector's photo. The photo is drawn fitted to the stage, moved by the
// offset (x, y) from the stage's centre and scaled by s about its own centre.

export const MIN_SCALE = 1;
export const MAX_SCALE = 8;
export const STEP = 1.5;
export const DOUBLE_CLICK_SCALE = 2.5;

export type ZoomState = { s: number; x: number; y: number };
// Stage inner size (W, H) and the photo's pixel size (w, h).
export type Geometry = { W: number; H: number; w: number; h: number };

export const REST: ZoomState = { s: 1, x: 0, y: 0 };

export function isAtRest(state: ZoomState): boolean {
  return state.s === 1;
}

function fitFactor(g: Geometry): number {
  if (g.w <= 0 || g.h <= 0) return 0;
  return Math.min(g.W / g.w, g.H / g.h);
}

export function clampOffset(state: ZoomState, g: Geometry): ZoomState {
  const fit = fitFactor(g);
  const maxX = Math.max(0, (state.s * g.w * fit - g.W) / 2);
  const maxY = Math.max(0, (state.s * g.h * fit - g.H) / 2);
  return { s: state.s, x: clamp(state.x, -maxX, maxX), y: clamp(state.y, -maxY, maxY) };
}

// Zooms to f(s), clamped to 1..8, about the point (px, py) measured from the stage's centre, so
// that the photo's point under it stays there unless the clamp stops the photo at its edges.
export function zoomAbout(
  state: ZoomState,
  f: (s: number) => number,
  px: number,
  py: number,
  g: Geometry,
): ZoomState {
  const s = clamp(f(state.s), MIN_SCALE, MAX_SCALE);
  if (s === 1) return REST;
  const k = s / state.s;
  return clampOffset({ s, x: px - (px - state.x) * k, y: py - (py - state.y) * k }, g);
}

export function panBy(state: ZoomState, dx: number, dy: number, g: Geometry): ZoomState {
  if (isAtRest(state)) return state;
  return clampOffset({ s: state.s, x: state.x + dx, y: state.y + dy }, g);
}

export const zoomIn = (s: number) => s * STEP;
export const zoomOut = (s: number) => s / STEP;
export const wheelZoom = (deltaY: number) => (s: number) => s * Math.exp(-0.01 * deltaY);

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}
