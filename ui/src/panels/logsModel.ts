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

/**
 * React keys for the rows on screen. A line still shown keeps its row's key, so its row is left as
 * it is; a line coming in takes the key of a row whose line went away (its elements are reused,
 * only their texts change), and gets a new key only when the screen holds more rows than before.
 * In a burst, when every line on screen changes, no row is made or removed: each one's text is
 * replaced in place.
 */
export class RowKeys {
  private byLine = new Map<LogLine, number>();
  private next = 0;

  /** The keys for `lines`, in order; every key differs from the others. */
  assign(lines: readonly LogLine[]): number[] {
    const keys = new Array<number>(lines.length);
    const used = new Set<number>();
    lines.forEach((line, i) => {
      const key = this.byLine.get(line);
      // The same entry object twice: only its first row keeps the key.
      if (key !== undefined && !used.has(key)) {
        keys[i] = key;
        used.add(key);
      }
    });
    const free = [...this.byLine.values()].filter((k) => !used.has(k));
    let f = 0;
    const byLine = new Map<LogLine, number>();
    lines.forEach((line, i) => {
      let key = keys[i];
      if (key === undefined) {
        key = f < free.length ? (free[f++] as number) : this.next++;
        keys[i] = key;
      }
      if (!byLine.has(line)) byLine.set(line, key);
    });
    this.byLine = byLine;
    return keys;
  }
}
