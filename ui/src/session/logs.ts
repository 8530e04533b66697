import { MAX_LOG_LINES } from "../native/commands";
import type { LogLine } from "../native/types";

export const BETA_LIMIT_MARKER = "[BETA_LIMIT_REACHED]";

/** The log list after `batch` arrived: the last `max` lines, oldest first. */
export function appendLogs(prev: readonly LogLine[], batch: readonly LogLine[], max = MAX_LOG_LINES): readonly LogLine[] {
  if (batch.length === 0) return prev;
  if (batch.length >= max) return batch.slice(batch.length - max);
  const keep = Math.max(0, prev.length + batch.length - max);
  return prev.slice(keep).concat(batch);
}

const text = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));

/**
 * A "node-log" payload read defensively: missing or non-text fields become empty texts. A payload
 * that already is a line (what the native side sends) is taken as it is, without a copy: a burst
 * brings thousands of them.
 */
export function toLogLine(payload: unknown): LogLine {
  const p = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
  if (typeof p.timestamp === "string" && typeof p.level === "string" && typeof p.message === "string") return p as unknown as LogLine;
  return { timestamp: text(p.timestamp), level: text(p.level), message: text(p.message) };
}

/** Only a line that begins with the marker opens the beta-limit dialog. */
export function opensBetaLimit(line: LogLine): boolean {
  return line.message.startsWith(BETA_LIMIT_MARKER);
}
