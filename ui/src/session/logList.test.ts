import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LogList } from "./logList";
import type { LogLine } from "../native/types";

const line = (i: number): LogLine => ({ timestamp: "12:00:00.000", level: "info", message: `line ${i}` });
const messages = (lines: readonly LogLine[]) => lines.map((l) => l.message);

describe("LogList", () => {
  beforeEach(() => void vi.useFakeTimers({ toFake: ["setTimeout"] }));
  afterEach(() => void vi.useRealTimers());

  it("announces a burst once, on the next timer turn, and reads as the last 2,000 lines in order", () => {
    const list = new LogList();
    const changed = vi.fn();
    list.subscribe(changed);
    // Past the waiting queue's bound, so the burst is cut while it waits as well as when merged.
    for (let i = 0; i < 4_500; i++) list.push(line(i));
    expect(changed).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(messages(list.snapshot())).toEqual(Array.from({ length: 2_000 }, (_, i) => `line ${2_500 + i}`));
  });

  it("keeps the same array until lines come in, and merges the waiting ones when read", () => {
    const list = new LogList();
    list.push(line(0));
    const first = list.snapshot();
    expect(list.snapshot()).toBe(first);
    list.push(line(1));
    list.push(line(2));
    // Read before the announcement: the lines are there, and the announcement still comes.
    const changed = vi.fn();
    list.subscribe(changed);
    const second = list.snapshot();
    expect(messages(second)).toEqual(["line 0", "line 1", "line 2"]);
    expect(messages(first)).toEqual(["line 0"]);
    vi.advanceTimersByTime(0);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(list.snapshot()).toBe(second);
  });

  it("a batch costs its own lines: the held list is not copied per delivery", () => {
    const list = new LogList();
    for (let i = 0; i < 2_000; i++) list.push(line(i));
    const held = list.snapshot();
    const slice = vi.spyOn(Array.prototype, "slice");
    const concat = vi.spyOn(Array.prototype, "concat");
    // Ten deliveries, each announced on its own timer turn, with nobody reading in between.
    for (let d = 0; d < 10; d++) {
      for (let i = 0; i < 400; i++) list.push(line(2_000 + d * 400 + i));
      vi.advanceTimersByTime(0);
    }
    // Copies of a list of a thousand lines or more (the timers' own small copies aside).
    const big = (c: unknown) => Array.isArray(c) && c.length >= 1_000;
    const copies = slice.mock.contexts.filter(big).length + concat.mock.contexts.filter(big).length;
    slice.mockRestore();
    concat.mockRestore();
    expect(copies).toBeLessThanOrEqual(1);
    expect(messages(list.snapshot())).toEqual(Array.from({ length: 2_000 }, (_, i) => `line ${4_000 + i}`));
    expect(held).toHaveLength(2_000);
  });

  it("tells the beta-limit listeners of a marked line as it arrives", () => {
    const list = new LogList();
    const opened = vi.fn();
    list.onBetaLimitLine(opened);
    list.push({ timestamp: "", level: "info", message: "[BETA_LIMIT_REACHED] stop" });
    list.push({ timestamp: "", level: "info", message: "later [BETA_LIMIT_REACHED]" });
    expect(opened).toHaveBeenCalledTimes(1);
  });
});
