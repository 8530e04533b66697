import { describe, expect, it } from "vitest";
import { exportFileName, exportText, levelColour } from "./logsModel";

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
