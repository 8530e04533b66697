import { useCallback, useRef, useState } from "react";

/** The busy rule of the first-run forms: one submission at a time, checked before the busy state has rendered. */
export function useBusy() {
  const [busy, setBusy] = useState(false);
  const ref = useRef(false);
  const begin = useCallback(() => {
    ref.current = true;
    setBusy(true);
  }, []);
  const end = useCallback(() => {
    ref.current = false;
    setBusy(false);
  }, []);
  const isBusy = useCallback(() => ref.current, []);
  return { busy, isBusy, begin, end };
}
