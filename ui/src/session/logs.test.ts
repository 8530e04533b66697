import { describe, expect, it } from "vitest";
import { appendLogs, opensBetaLimit, toLogLine } from "./logs";
import type { LogLine } from "../native/types";

const lines = (from: number, n: number): LogLine[] =>
  Array.from({ length: n }, (_, i) => ({ timestamp: "00:00:00.000", level: "info", message: String(from + i) }));
const messages = (l: readonly LogLine[]) => l.map((x) => Number(x.message));

describe("appendLogs", () => {
  it.each([
    ["below the cap", 2, 2, 5, [0, 1, 2, 3]],
    ["exactly the cap", 3, 2, 5, [0, 1, 2, 3, 4]],
    ["one over drops the oldest", 5, 1, 5, [1, 2, 3, 4, 5]],
    ["batch larger than the cap keeps its newest", 2, 9, 5, [6, 7, 8, 9, 10]],
    ["batch equal to the cap replaces everything", 4, 5, 5, [4, 5, 6, 7, 8]],
  ])("%s", (_name, before, added, max, expected) => {
    const prev = lines(0, before);
    expect(messages(appendLogs(prev, lines(before, added), max))).toEqual(expected);
  });

  it("the 2,001st line drops the first with the default cap", () => {
    const full = appendLogs([], lines(0, 2000));
    const next = appendLogs(full, lines(2000, 1));
    expect(next).toHaveLength(2000);
    expect(next[0]!.message).toBe("1");
    expect(next[1999]!.message).toBe("2000");
  });

  it("returns the same list for an empty batch", () => {
    const prev = lines(0, 3);
    expect(appendLogs(prev, [])).toBe(prev);
  });
});

describe("beta-limit marker and payloads", () => {
  it.each([
    ["[BETA_LIMIT_REACHED] capacity 100/100", true],
    ["[BETA_LIMIT_REACHED]", true],
    [" [BETA_LIMIT_REACHED]", false],
    ["coordinator said [BETA_LIMIT_REACHED]", false],
    ["[beta_limit_reached]", false],
    ["", false],
  ])("%j opens the dialog: %s", (message, opens) => {
    expect(opensBetaLimit({ timestamp: "", level: "info", message })).toBe(opens);
  });

  it.each([
    [{ timestamp: "t", level: "warn", message: "m" }, { timestamp: "t", level: "warn", message: "m" }],
    [{ level: "info" }, { timestamp: "", level: "info", message: "" }],
    [null, { timestamp: "", level: "", message: "" }],
    [{ timestamp: 5, level: null, message: 12 }, { timestamp: "5", level: "", message: "12" }],
  ])("reads %j", (payload, line) => {
    expect(toLogLine(payload)).toEqual(line);
  });

  it("takes a payload that already is a line as it is, without a copy", () => {
    const payload = { timestamp: "t", level: "info", message: "m" };
    expect(toLogLine(payload)).toBe(payload);
    const partial = { timestamp: "t", level: "info" };
    expect(toLogLine(partial)).not.toBe(partial);
  });
});
