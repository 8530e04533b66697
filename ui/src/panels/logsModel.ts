// Pure parts of the Logs panel.
import type { LogLine } from "../native/types";

export const LEVEL_COLOURS: Readonly<Record<string, string>> = {
  stdout: "text-green-400",
  stderr: "text-red-400",
  info: "text-blue-400",
  warn: "text-yellow-400",
  error: "text-red-500",
};

export const OTHER_LEVEL_COLOUR = "text-slate-400";

/** Colour of a level, matched exactly as received ("constructor" is no level). */
export function levelColour(level: string): string {
  return Object.hasOwn(LEVEL_COLOURS, level) ? (LEVEL_COLOURS[level] ?? OTHER_LEVEL_COLOUR) : OTHER_LEVEL_COLOUR;
}

export function exportLine(e: LogLine): string {
  return `[${e.timestamp}] [${e.level.toUpperCase()}] ${e.message}`;
}

/** The export document: one line per entry, joined by line feeds, none after the last. */
export function exportText(logs: readonly LogLine[]): string {
  return logs.map(exportLine).join("\n");
}

/** "corvantis-logs-YYYY-MM-DD.txt" from the UTC date. */
export function exportFileName(now: Date): string {
  const y = String(now.getUTCFullYear()).padStart(4, "0");
  const m = String(now.getUTCMonth() + 1).padStart(2, "0");
  const d = String(now.getUTCDate()).padStart(2, "0");
  return `corvantis-logs-${y}-${m}-${d}.txt`;
}
