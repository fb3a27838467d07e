// One image_preview request whose answer is dropped once the asking component is gone.
import { useEffect, useState } from "preact/hooks";
import type { ImagePreview } from "../records";
import { invoke } from "../shell/bridge";

export type PreviewState =
  | { kind: "idle" }
  | { kind: "loading" }
  | { kind: "ready"; preview: ImagePreview }
  | { kind: "failed"; detail?: string };

export function usePreview(folderId: string, imageId: string, detail: boolean, wanted: boolean): PreviewState {
  const [state, setState] = useState<PreviewState>({ kind: "idle" });
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    setState({ kind: "loading" });
    invoke<ImagePreview>("image_preview", { folderId, imageId, detail }).then(
      (preview) => live && setState({ kind: "ready", preview }),
      (failure: unknown) =>
        live && setState(typeof failure === "string" ? { kind: "failed", detail: failure } : { kind: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [folderId, imageId, detail, wanted]);
  return state;
}
