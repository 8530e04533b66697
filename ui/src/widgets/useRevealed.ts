import { useEffect, useRef } from "react";

function reducedMotion(): boolean {
  return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * For a result or error text: scrolls its element into view when it appears and whenever its text
 * changes (not on every render, so a user who scrolled away is left alone until the next result).
 * A text shown below the visible part of a panel would otherwise read as a click that did nothing.
 */
export function useRevealed<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const shown = useRef<string | null>(null);
  useEffect(() => {
    const el = ref.current;
    const text = el?.textContent ?? null;
    if (el == null || text === shown.current) return;
    shown.current = text;
    el.scrollIntoView({ block: "nearest", behavior: reducedMotion() ? "auto" : "smooth" });
  });
  return ref;
}
