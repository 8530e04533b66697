import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../native/bridge";
import { commands } from "../native/commands";
import type { ExternalLockInfo } from "../native/types";

export interface ExternalLock {
  lock: ExternalLockInfo | null;
  refresh: () => Promise<void>;
}

/** Polls `check_external_lock` every `interval` ms while the owner is on screen. */
export function useExternalLock(interval: number): ExternalLock {
  const [lock, setLock] = useState<ExternalLockInfo | null>(null);
  const left = useRef(false);
  // Answers may come back out of order; only the newest request's answer is applied.
  const issued = useRef(0);
  const applied = useRef(0);

  const refresh = useCallback(async () => {
    const seq = ++issued.current;
    let next: ExternalLockInfo | null;
    try {
      next = (await commands.check_external_lock()) ?? null;
    } catch (e) {
      console.warn("[useExternalLock] check_external_lock failed:", errorText(e));
      next = null;
    }
    if (left.current || seq < applied.current) return;
    applied.current = seq;
    setLock(next);
  }, []);

  useEffect(() => {
    left.current = false;
    void refresh();
    const id = setInterval(() => void refresh(), interval);
    return () => {
      clearInterval(id);
      left.current = true;
    };
  }, [interval, refresh]);

  return { lock, refresh };
}
