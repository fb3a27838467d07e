// Keeps the answers of a command that a screen asks again and again in order: answers can overtake
// one another, so one asked before the answer on screen is dropped, and so is every answer that
// arrives after the screen was left.
import { useEffect, useMemo, useRef } from "preact/hooks";

export type AnswerOrder = {
  // Whether the screen is still shown.
  live: () => boolean;
  // Numbers one more request.
  ask: () => number;
  // Whether the answer to request `seq` may be shown; when it may, it becomes the one on screen.
  accept: (seq: number) => boolean;
  // Drops the answers to every request asked so far, however late they arrive.
  dropAsked: () => void;
};

export function useAnswerOrder(): AnswerOrder {
  const asked = useRef(0);
  const shown = useRef(0);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  return useMemo(
    () => ({
      live: () => live.current,
      ask: () => ++asked.current,
      accept: (seq) => {
        if (!live.current || seq < shown.current) return false;
        shown.current = seq;
        return true;
      },
      dropAsked: () => {
        shown.current = asked.current + 1;
      },
    }),
    [],
  );
}
