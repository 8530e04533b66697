import { describe, expect, it } from "vitest";
import { exportFileName, exportText, levelColour, RowKeys } from "./logsModel";
import type { LogLine } from "../native/types";

describe("levelColour", () => {
  it.each([
    ["stdout", "text-green-400"],
    ["stderr", "text-red-400"],
    ["info", "text-blue-400"],
    ["warn", "text-yellow-400"],
    ["error", "text-red-500"],
    ["debug", "text-slate-400"],
    ["trace", "text-slate-400"],
    ["fatal", "text-slate-400"],
    ["INFO", "text-slate-400"],
    ["constructor", "text-slate-400"],
    ["", "text-slate-400"],
  ])("%j is %s", (level, want) => {
    expect(levelColour(level)).toBe(want);
  });
});

describe("exportText", () => {
  it("writes one bracketed line per entry, joined by line feeds", () => {
    expect(
      exportText([
        { timestamp: "12:00:01.250", level: "warn", message: "low disk" },
        { timestamp: "12:00:02.000", level: "stdout", message: "a [b] c\ttab" },
      ]),
    ).toBe("[12:00:01.250] [WARN] low disk\n[12:00:02.000] [STDOUT] a [b] c\ttab");
  });

  it("is empty for no entries", () => {
    expect(exportText([])).toBe("");
  });
});

describe("exportFileName", () => {
  it.each([
    // 01:00 on 7 March 2026 two hours ahead of UTC is still 6 March in UTC.
    ["2026-03-07T01:00:00+02:00", "corvantis-logs-2026-03-06.txt"],
    ["2026-12-31T23:59:59Z", "corvantis-logs-2026-12-31.txt"],
    ["2027-01-01T00:00:00Z", "corvantis-logs-2027-01-01.txt"],
  ])("%s gives %s", (when, want) => {
    expect(exportFileName(new Date(when))).toBe(want);
  });
});

describe("RowKeys", () => {
  const lines = (from: number, to: number): LogLine[] =>
    Array.from({ length: to - from }, (_, i) => ({ timestamp: "t", level: "stdout", message: `line ${from + i}` }));
  const unique = (keys: number[]) => new Set(keys).size === keys.length;

  it("keeps the key of every line still shown and gives a new line the key of the row that left", () => {
    const all = lines(0, 6);
    const k = new RowKeys();
    const first = k.assign(all.slice(0, 4));
    expect(first).toEqual([0, 1, 2, 3]);
    // One line in at the bottom, one out at the top: the top row's elements move down.
    expect(k.assign(all.slice(1, 5))).toEqual([1, 2, 3, 0]);
    expect(k.assign(all.slice(2, 6))).toEqual([2, 3, 0, 1]);
  });

  it("in a burst that replaces every line on screen, reuses the same keys in the same order", () => {
    const k = new RowKeys();
    k.assign(lines(0, 5));
    expect(k.assign(lines(100, 105))).toEqual([0, 1, 2, 3, 4]);
  });

  it("makes new keys only for rows beyond those shown before, and never repeats a key", () => {
    const all = lines(0, 40);
    const k = new RowKeys();
    k.assign(all.slice(30, 40));
    const more = k.assign(all.slice(10, 40));
    expect(unique(more)).toBe(true);
    expect(Math.max(...more)).toBe(29);
    // Back to fewer rows: the newest ten keep their keys.
    expect(k.assign(all.slice(30, 40))).toEqual(more.slice(20));
  });

  it("gives the same entry object shown twice two keys", () => {
    const [a, b] = lines(0, 2) as [LogLine, LogLine];
    const k = new RowKeys();
    const keys = k.assign([a, a, b]);
    expect(unique(keys)).toBe(true);
    const again = k.assign([a, b, a, a]);
    expect(unique(again)).toBe(true);
    expect(again[0]).toBe(keys[0]);
    expect(again[1]).toBe(keys[2]);
  });

  it("handles an empty screen", () => {
    const k = new RowKeys();
    expect(k.assign([])).toEqual([]);
    expect(k.assign(lines(0, 2))).toEqual([0, 1]);
    expect(k.assign([])).toEqual([]);
    expect(unique(k.assign(lines(5, 7)))).toBe(true);
  });
});
