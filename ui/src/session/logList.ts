// The page's copy of the node log: the last 2,000 "node-log" lines. It lives outside the component
// tree so a burst re-renders only the view that shows the lines, never the whole page.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { LogLine } from "../native/types";
import { useBridgeEvent } from "../native/useBridgeEvent";
import { EVENTS, MAX_LOG_LINES } from "../native/commands";
import { appendLogs, opensBetaLimit, toLogLine } from "./logs";

type Listener = () => void;

export class LogList {
  private lines: readonly LogLine[] = [];
  private pending: LogLine[] = [];
  private scheduled = false;
  private readonly listeners = new Set<Listener>();
  private readonly betaLimitListeners = new Set<Listener>();

  /**
   * Takes one "node-log" payload. Lines arriving in a burst (one delivery or many queued ones) are
   * announced once, on the next timer turn, and merged into the list only when it is read: a burst
   * costs its own lines, never a copy of the whole list per delivery.
   */
  readonly push = (payload: unknown): void => {
    const line = toLogLine(payload);
    const queue = this.pending;
    queue.push(line);
    // Only the newest lines can survive the merge; keep what waits bounded during a long burst.
    if (queue.length >= 2 * MAX_LOG_LINES) this.pending = queue.slice(queue.length - MAX_LOG_LINES);
    if (opensBetaLimit(line)) for (const l of [...this.betaLimitListeners]) l();
    if (!this.scheduled) {
      this.scheduled = true;
      setTimeout(this.announce, 0);
    }
  };

  private readonly announce = (): void => {
    this.scheduled = false;
    for (const l of [...this.listeners]) l();
  };

  /** The lines, oldest first; the same array until lines come in and it is read again. */
  readonly snapshot = (): readonly LogLine[] => {
    if (this.pending.length > 0) {
      this.lines = appendLogs(this.lines, this.pending);
      this.pending = [];
    }
    return this.lines;
  };

  readonly subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** Called for each line that begins with the beta-limit marker, as it arrives. */
  readonly onBetaLimitLine = (listener: Listener): (() => void) => {
    this.betaLimitListeners.add(listener);
    return () => void this.betaLimitListeners.delete(listener);
  };
}

const EMPTY = new LogList();

export const LogListContext = createContext<LogList>(EMPTY);

/** The log lines; re-renders the caller once per merged burst. */
export function useLogLines(): readonly LogLine[] {
  const list = useContext(LogListContext);
  return useSyncExternalStore(list.subscribe, list.snapshot);
}

/** Feeds "node-log" into the list while the caller is on screen (the page's root: its whole life). */
export function useNodeLogFeed(list: LogList): void {
  useBridgeEvent<unknown>(EVENTS.nodeLog, list.push);
}
