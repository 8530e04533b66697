// Run by hand: npx vitest bench --run src/session/logs.bench.tsx
import { bench, describe } from "vitest";
import { act, render } from "@testing-library/react";
import { appendLogs } from "./logs";
import type { LogLine } from "../native/types";
import { LogList, LogListContext, useLogLines, useNodeLogFeed } from "./logList";

const BURST = 20_000;
const line = (i: number): LogLine => ({ timestamp: "12:00:00.000", level: "info", message: `line ${i} ${"x".repeat(i % 120)}` });
const burst = Array.from({ length: BURST }, (_, i) => line(i));

describe("20,000-line burst into the 2,000-line list", () => {
  bench("one list copy per line (the naive way)", () => {
    let logs: readonly LogLine[] = [];
    for (const l of burst) logs = appendLogs(logs, [l]);
  });

  bench("one merge per burst", () => {
    appendLogs([], burst);
  });

  bench("through the page's log list: events in, list rendered", async () => {
    let seen: readonly LogLine[] = [];
    const list = new LogList();
    function Probe() {
      useNodeLogFeed(list);
      seen = useLogLines();
      return null;
    }
    const r = render(
      <LogListContext.Provider value={list}>
        <Probe />
      </LogListContext.Provider>,
    );
    await act(async () => {
      for (const l of burst) window.__corvantisEmit!("node-log", l);
      await new Promise((res) => setTimeout(res, 0));
    });
    if (seen.length !== 2000 || seen[1999]!.message !== burst[BURST - 1]!.message) throw new Error("wrong list");
    r.unmount();
  });
});
