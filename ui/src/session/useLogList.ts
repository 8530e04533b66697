import { useCallback, useRef, useState } from "react";
import { MAX_LOG_LINES, appendLogs, opensBetaLimit, toLogLine } from "./logs";
import type { LogLine } from "../native/types";
import { useBridgeEvent } from "../native/useBridgeEvent";

/**
 * The last 2,000 "node-log" lines. Lines arriving in a burst (one delivery or many queued ones) are
 * merged into the list once, on the next timer turn, instead of copying the list for every line.
 */
export function useLogList(onBetaLimitLine: () => void): readonly LogLine[] {
  const [logs, setLogs] = useState<readonly LogLine[]>([]);
  const pending = useRef<LogLine[]>([]);
  const scheduled = useRef(false);

  const flush = useCallback(() => {
    scheduled.current = false;
    const batch = pending.current;
    pending.current = [];
    setLogs((prev) => appendLogs(prev, batch));
  }, []);

  useBridgeEvent<unknown>("node-log", (payload) => {
    const line = toLogLine(payload);
    const queue = pending.current;
    queue.push(line);
    // Only the newest lines can survive the merge; keep what waits bounded during a long burst.
    if (queue.length >= 2 * MAX_LOG_LINES) pending.current = queue.slice(queue.length - MAX_LOG_LINES);
    if (opensBetaLimit(line)) onBetaLimitLine();
    if (!scheduled.current) {
      scheduled.current = true;
      setTimeout(flush, 0);
    }
  });

  return logs;
}
