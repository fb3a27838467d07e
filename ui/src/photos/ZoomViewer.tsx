// The inspector's zoom viewer: wheel with Control zooms about the pointer, wheel alone pans when
// zoomed, dragging pans, double click toggles 2.5×, "+", "=", "-" and "0" work anywhere in the
// window, and the controls at the bottom zoom by 1.5.
import { useEffect, useRef, useState } from "preact/hooks";
import { IconButton } from "../frame/IconButton";
import type { ImagePreview } from "../records";
import { useTexts } from "../texts/context";
import {
  DOUBLE_CLICK_SCALE,
  MAX_SCALE,
  REST,
  isAtRest,
  panBy,
  wheelZoom,
  zoomAbout,
  zoomIn,
  zoomOut,
  type Geometry,
  type ZoomState,
} from "./zoom";

type Props = { preview: ImagePreview; alt: string };

export function ZoomViewer({ preview, alt }: Props) {
  const { t, language } = useTexts();
  const stage = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<ZoomState>(REST);
  const viewRef = useRef(view);
  viewRef.current = view;

  const geometry = (): Geometry => {
    const el = stage.current;
    return { W: el?.clientWidth ?? 0, H: el?.clientHeight ?? 0, w: preview.width, h: preview.height };
  };
  // A point of the page measured from the stage's centre.
  const fromCentre = (clientX: number, clientY: number): [number, number] => {
    const box = stage.current!.getBoundingClientRect();
    return [clientX - (box.left + box.width / 2), clientY - (box.top + box.height / 2)];
  };
  const zoom = (f: (s: number) => number, px = 0, py = 0) =>
    setView((current) => zoomAbout(current, f, px, py, geometry()));

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.ctrlKey || event.altKey || event.metaKey) return;
      if (event.key === "+" || event.key === "=") zoom(zoomIn);
      else if (event.key === "-") zoom(zoomOut);
      else if (event.key === "0") setView(REST);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [preview]);

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      if (event.ctrlKey) {
        const [px, py] = fromCentre(event.clientX, event.clientY);
        zoom(wheelZoom(event.deltaY), px, py);
      } else {
        setView((current) => panBy(current, -event.deltaX, -event.deltaY, geometry()));
      }
    };
    // Pinch gestures as WebKit reports them.
    let gestureStart = 1;
    const onGestureStart = (event: Event) => {
      event.preventDefault();
      gestureStart = viewRef.current.s;
    };
    const onGestureChange = (event: Event) => {
      event.preventDefault();
      const gesture = event as Event & { scale: number; clientX: number; clientY: number };
      const [px, py] = fromCentre(gesture.clientX, gesture.clientY);
      zoom(() => gestureStart * gesture.scale, px, py);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    el.addEventListener("gesturestart", onGestureStart);
    el.addEventListener("gesturechange", onGestureChange);
    return () => {
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("gesturestart", onGestureStart);
      el.removeEventListener("gesturechange", onGestureChange);
    };
  }, [preview]);

  const drag = useRef<{ id: number; x: number; y: number } | null>(null);
  const onPointerDown = (event: PointerEvent) => {
    if (isAtRest(viewRef.current) || event.button !== 0) return;
    drag.current = { id: event.pointerId, x: event.clientX, y: event.clientY };
    stage.current?.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent) => {
    const last = drag.current;
    if (!last || last.id !== event.pointerId) return;
    drag.current = { id: last.id, x: event.clientX, y: event.clientY };
    setView((current) => panBy(current, event.clientX - last.x, event.clientY - last.y, geometry()));
  };
  const endDrag = () => {
    drag.current = null;
  };
  const onDoubleClick = (event: MouseEvent) => {
    if (!isAtRest(viewRef.current)) {
      setView(REST);
      return;
    }
    const [px, py] = fromCentre(event.clientX, event.clientY);
    zoom(() => DOUBLE_CLICK_SCALE, px, py);
  };

  const percent = new Intl.NumberFormat(language, { style: "percent", maximumFractionDigits: 0 }).format(view.s);
  const atRest = isAtRest(view);

  return (
    <div class="zoom">
      <div
        class={atRest ? "stage at-rest" : "stage zoomed"}
        ref={stage}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onDblClick={onDoubleClick}
      >
        <img
          src={preview.dataUrl}
          alt={alt}
          draggable={false}
          style={{ transform: `translate(${view.x}px, ${view.y}px) scale(${view.s})` }}
        />
      </div>
      <div class="zoom-controls">
        <IconButton label={t("preview.zoomOut")} disabled={atRest} onClick={() => zoom(zoomOut)}>
          <span aria-hidden="true">−</span>
        </IconButton>
        <span class="zoom-level" aria-live="polite">
          {percent}
        </span>
        <IconButton label={t("preview.zoomIn")} disabled={view.s >= MAX_SCALE} onClick={() => zoom(zoomIn)}>
          <span aria-hidden="true">+</span>
        </IconButton>
        <IconButton label={t("preview.zoomReset")} disabled={atRest} onClick={() => setView(REST)}>
          <span aria-hidden="true">⤢</span>
        </IconButton>
      </div>
    </div>
  );
}
