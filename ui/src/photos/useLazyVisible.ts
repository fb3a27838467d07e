// Tells once whether an element has come within 100 pixels of the visible part of the scroll area.
import { createContext, type RefObject } from "preact";
import { useContext, useEffect, useRef, useState } from "preact/hooks";

export const ScrollRootContext = createContext<RefObject<HTMLElement> | null>(null);

export function useLazyVisible<T extends Element>(): [RefObject<T>, boolean] {
  const ref = useRef<T>(null);
  const root = useContext(ScrollRootContext);
  const [seen, setSeen] = useState(false);

  useEffect(() => {
    if (seen || !ref.current) return;
    if (typeof IntersectionObserver === "undefined") {
      setSeen(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) {
          setSeen(true);
          observer.disconnect();
        }
      },
      { root: root?.current ?? null, rootMargin: "100px" },
    );
    observer.observe(ref.current);
    return () => observer.disconnect();
  }, [seen]);

  return [ref, seen];
}
