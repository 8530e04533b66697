import { useCallback, useRef, useState } from "react";

/**
 * One busy mark: one piece of work at a time, checked before the busy state has rendered. `busy`
 * names what holds it (for button labels). `run` holds it around `work` and resolves false when
 * refused; `begin` and `end` hold it for work that may keep it (a screen the page replaces).
 */
export function useBusy<K extends string = "busy">() {
  const [busy, setBusy] = useState<K | null>(null);
  const held = useRef(false);
  const begin = useCallback((kind: K): boolean => {
    if (held.current) return false;
    held.current = true;
    setBusy(kind);
    return true;
  }, []);
  const end = useCallback(() => {
    held.current = false;
    setBusy(null);
  }, []);
  const isBusy = useCallback(() => held.current, []);
  const run = useCallback(
    async (kind: K, work: () => Promise<unknown>): Promise<boolean> => {
      if (!begin(kind)) return false;
      try {
        await work();
      } finally {
        end();
      }
      return true;
    },
    [begin, end],
  );
  return { busy, isBusy, begin, end, run };
}
