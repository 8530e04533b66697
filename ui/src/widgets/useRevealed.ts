import { useEffect, useRef } from "react";

function reducedMotion(): boolean {
  return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * For a result or error text: scrolls its element into view when it appears, when its text
 * changes, and when the content above it has moved it since (a panel that reloads after a save
 * grows under a result already shown); not on other renders, so a user who scrolled away is left
 * alone. A text shown below the visible part of a panel would otherwise read as a click that did
 * nothing.
 */
export function useRevealed<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const shown = useRef<{ text: string | null; top: number } | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (el == null) return;
    const now = { text: el.textContent, top: el.offsetTop };
    const last = shown.current;
    if (last != null && last.text === now.text && last.top === now.top) return;
    shown.current = now;
    el.scrollIntoView({ block: "nearest", behavior: reducedMotion() ? "auto" : "smooth" });
  });
  return ref;
}
