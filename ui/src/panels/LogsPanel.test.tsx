import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { LiveLogsPanel, LogsPanel, logWindow, type LogsPanelProps } from "./LogsPanel";
import { LogList, LogListContext } from "../session/logList";
import { status } from "./testData";
import type { LogLine } from "../native/types";
import { renderInSession } from "../test/session";
import { Profiler, type ReactElement } from "react";

const renderPanel = (ui: ReactElement, passPhrase: string | null = "pw") => renderInSession(ui, passPhrase);

// Rendering in jsdom is slow on a busy machine; these tests measure behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

const nextFrame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
// The box shows a new list at most every 250 ms, on the next frame.
const refreshed = async () => {
  await act(() => new Promise<void>((r) => setTimeout(r, 260)));
  await nextFrame();
};

let created: Blob[];
let clicked: Array<{ href: string; download: string }>;
let revoked: string[];
beforeEach(() => {
  created = [];
  clicked = [];
  revoked = [];
  URL.createObjectURL = vi.fn((b: Blob) => {
    created.push(b);
    return `blob:page/${created.length}`;
  });
  URL.revokeObjectURL = vi.fn((u: string) => void revoked.push(u));
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push({ href: this.href, download: this.download });
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function props(over: Partial<LogsPanelProps> = {}): LogsPanelProps {
  return { logs: [], status: status(), onStart: vi.fn(async () => {}), onStop: vi.fn(async () => {}), ...over };
}

// Rows the box renders at once in the test window (jsdom's window is 768 pixels tall).
const WINDOW = () => logWindow(window.innerHeight);

// The box scrolls from its bottom: scrollTop is 0 there and negative above it. Rows are `rowPx`
// tall; counts the page's writes to scrollTop (each one makes the engine lay the page out).
function scrolling(box: HTMLElement, rowPx: number) {
  const s = { top: 0, writes: 0 };
  Object.defineProperty(box, "scrollHeight", { get: () => rowPx * box.querySelectorAll("div > div").length, configurable: true });
  Object.defineProperty(box, "scrollTop", {
    get: () => s.top,
    set: (v: number) => {
      s.writes++;
      s.top = Math.min(0, v);
    },
    configurable: true,
  });
  return s;
}

const line = (i: number, level = "stdout"): LogLine => ({ timestamp: `12:00:${String(i % 60).padStart(2, "0")}.000`, level, message: `line ${i}` });

describe("LogsPanel", () => {
  it("an empty list shows the hint and still exports an empty file under the UTC date", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout"] });
    vi.setSystemTime(new Date("2026-03-06T23:00:00Z"));
    renderPanel(<LogsPanel {...props()} />);
    expect(screen.getByText("No logs yet. Start the node to see output.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    expect(clicked).toEqual([{ href: "blob:page/1", download: "corvantis-logs-2026-03-06.txt" }]);
    expect(created[0]?.type).toBe("text/plain");
    expect(await created[0]?.text()).toBe("");
    expect(document.querySelector("a[download]")).toBeNull();
    vi.advanceTimersByTime(60_000);
    expect(revoked).toEqual(["blob:page/1"]);
  });

  it("exports the lines in order, joined by line feeds", async () => {
    renderPanel(
      <LogsPanel
        {...props({
          logs: [
            { timestamp: "12:00:01.250", level: "warn", message: "low disk" },
            { timestamp: "12:00:02.000", level: "stderr", message: "boom" },
          ],
        })}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    expect(await created[0]?.text()).toBe("[12:00:01.250] [WARN] low disk\n[12:00:02.000] [STDERR] boom");
  });

  it("colours levels exactly as received", () => {
    renderPanel(<LogsPanel {...props({ logs: ["debug", "error", "stderr", "INFO"].map((l, i) => line(i, l)) })} />);
    const levelOf = (text: string) => screen.getByText(text).className;
    expect(levelOf("debug")).toContain("text-slate-400");
    expect(levelOf("error")).toContain("text-red-500");
    expect(levelOf("stderr")).toContain("text-red-400");
    expect(levelOf("INFO")).toContain("text-slate-400");
  });

  it("start needs a pass phrase only; while running only Stop and Export show", () => {
    const p = props();
    const { rerender } = renderPanel(<LogsPanel {...p} />, null);
    expect((screen.getByRole("button", { name: "Start node" }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<LogsPanel {...p} />, "pw");
    fireEvent.click(screen.getByRole("button", { name: "Start node" }));
    expect(p.onStart).toHaveBeenCalledTimes(1);
    rerender(<LogsPanel {...p} status={status({ running: true })} />, "pw");
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual(["Stop node", "Export"]);
    fireEvent.click(screen.getByRole("button", { name: "Stop node" }));
    expect(p.onStop).toHaveBeenCalledTimes(1);
  });

  it("follows the newest line even after the user scrolled up, and never moves the box while it is there", async () => {
    let logs = [line(0), line(1)];
    const p = props({ logs });
    const { rerender } = renderPanel(<LogsPanel {...p} />);
    const box = screen.getByRole("log");
    const scroll = scrolling(box, 20);
    for (let i = 2; i < 5; i++) {
      logs = [...logs, line(i)];
      rerender(<LogsPanel {...p} logs={logs} />);
      await refreshed();
    }
    expect(scroll.writes).toBe(0);
    scroll.top = -10;
    fireEvent.scroll(box);
    logs = [...logs, line(5)];
    rerender(<LogsPanel {...p} logs={logs} />);
    await refreshed();
    expect(scroll.top).toBe(0);
    expect(scroll.writes).toBe(1);
  });

  it("a burst ends with the newest lines on screen; scrolling up brings in all 2,000, in order", async () => {
    let logs: LogLine[] = [];
    const p = props();
    const { rerender } = renderPanel(<LogsPanel {...p} logs={logs} />);
    const box = screen.getByRole("log");
    const scroll = scrolling(box, 20);
    for (let i = 0; i < 3_000; i++) {
      logs = [...logs, line(i)].slice(-2_000);
      if (i % 500 === 0 || i === 2_999) rerender(<LogsPanel {...p} logs={logs} />);
    }
    await refreshed();
    const messages = () => [...box.querySelectorAll("div > div > span:last-child")].map((s) => s.textContent);
    expect(box.dataset.lines).toBe("2000");
    expect(messages()).toEqual(Array.from({ length: WINDOW() }, (_, i) => `line ${3_000 - WINDOW() + i}`));
    expect(scroll.writes).toBe(0);
    // The user drags the box to its top, again and again.
    for (let i = 0; i < 2_000 && box.dataset.firstLine !== "0"; i++) {
      scroll.top = -box.scrollHeight;
      fireEvent.scroll(box);
    }
    const all = messages();
    expect(all).toHaveLength(2_000);
    expect(all.every((m, i) => m === `line ${1000 + i}`)).toBe(true);
    // A new line returns to the newest window at the bottom.
    rerender(<LogsPanel {...p} logs={[...logs.slice(1), line(3_000)]} />);
    await refreshed();
    expect(messages()).toHaveLength(WINDOW());
    expect(messages().at(-1)).toBe("line 3000");
    expect(scroll.top).toBe(0);
  }, 90_000);

  it("a steady stream refreshes the box at most four times a second, and always with the newest list", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    let logs = [line(0)];
    const p = props({ logs });
    const { rerender } = renderPanel(<LogsPanel {...p} />);
    const box = screen.getByRole("log");
    const last = () => box.querySelector(":scope > div > div:last-child")?.lastChild?.textContent;
    const seen: string[] = [];
    // A line every 20 ms for a second.
    for (let i = 1; i <= 50; i++) {
      logs = [...logs, line(i)];
      rerender(<LogsPanel {...p} logs={logs} />);
      await act(async () => void vi.advanceTimersByTime(20));
      const now = last();
      if (now && seen.at(-1) !== now) seen.push(now);
    }
    expect(seen.length).toBeGreaterThanOrEqual(3);
    expect(seen.length).toBeLessThanOrEqual(5);
    await act(async () => void vi.advanceTimersByTime(300));
    expect(last()).toBe("line 50");
  });

  it("a line coming in reuses the elements of the row that left; a burst replaces texts only", async () => {
    const all = Array.from({ length: 2_001 }, (_, i) => line(i));
    const p = props({ logs: all.slice(0, 2_000) });
    const { rerender } = renderPanel(<LogsPanel {...p} />);
    const box = screen.getByRole("log");
    const rows = () => [...box.querySelectorAll(":scope > div > div")];
    const same = (a: Element[], b: Element[]) => a.length === b.length && a.every((r, i) => r === b[i]);
    const before = rows();
    // One line more: the top row's elements move to the bottom, the rest stay as they are.
    rerender(<LogsPanel {...p} logs={all.slice(1)} />);
    await refreshed();
    const moved = [...before.slice(1), before[0] as Element];
    expect(same(rows(), moved)).toBe(true);
    expect(rows().at(-1)?.lastChild?.textContent).toBe("line 2000");
    // A whole screen of new lines: the same elements in the same order, with the new texts.
    rerender(<LogsPanel {...p} logs={Array.from({ length: 2_000 }, (_, i) => line(i + 5_000))} />);
    await refreshed();
    expect(same(rows(), moved)).toBe(true);
    expect(rows().map((r) => r.lastChild?.textContent)).toEqual(
      Array.from({ length: WINDOW() }, (_, i) => `line ${7_000 - WINDOW() + i}`),
    );
  });

  it("only the user's scrolling brings in older rows, not the box's own move to the newest line", async () => {
    const logs = Array.from({ length: 400 }, (_, i) => line(i));
    const p = props({ logs });
    const { rerender } = renderPanel(<LogsPanel {...p} />);
    const box = screen.getByRole("log");
    // Short rows: at the bottom the box is still within reach of its top.
    const scroll = scrolling(box, 10);
    scroll.top = -1_000;
    fireEvent.scroll(box);
    const grown = String(400 - 2 * WINDOW());
    expect(box.dataset.firstLine).toBe(grown);
    rerender(<LogsPanel {...p} logs={[...logs, line(400)]} />);
    await refreshed();
    const first = String(401 - WINDOW());
    expect(box.dataset.firstLine).toBe(first);
    expect(scroll.top).toBe(0);
    fireEvent.scroll(box);
    expect(box.dataset.firstLine).toBe(first);
    scroll.top -= 5;
    fireEvent.scroll(box);
    expect(box.dataset.firstLine).toBe(String(401 - 2 * WINDOW()));
  });

  it("renders enough rows, each at its smallest, to overfill the window, and no more", () => {
    // A row is at least 24 pixels tall.
    for (const height of [0, 600, 768, 1080, 2160, 4320]) {
      const rows = logWindow(height);
      expect(rows * 24, `${height} pixels`).toBeGreaterThan(height);
      expect((rows - 2) * 24, `${height} pixels`).toBeLessThan(height);
    }
  });

  it("a taller window renders more rows; a shorter one takes none away", () => {
    const tall = (h: number) => {
      Object.defineProperty(window, "innerHeight", { value: h, configurable: true, writable: true });
      act(() => void window.dispatchEvent(new Event("resize")));
    };
    const before = window.innerHeight;
    try {
      renderPanel(<LogsPanel {...props({ logs: Array.from({ length: 2_000 }, (_, i) => line(i)) })} />);
      const box = screen.getByRole("log");
      const scroll = scrolling(box, 20);
      expect(box.dataset.firstLine).toBe(String(2_000 - logWindow(before)));
      tall(2_000);
      expect(box.dataset.firstLine).toBe(String(2_000 - logWindow(2_000)));
      tall(500);
      expect(box.dataset.firstLine).toBe(String(2_000 - logWindow(2_000)));
      expect(box.querySelectorAll("div > div > span:last-child")).toHaveLength(logWindow(2_000));
      // Rows came in above the newest line: the box's bottom, where it scrolls from, stays put.
      expect(scroll.writes).toBe(0);
    } finally {
      tall(before);
    }
  });

  it("scrolling up brings older rows in above without moving the box", () => {
    const logs = Array.from({ length: 400 }, (_, i) => line(i));
    renderPanel(<LogsPanel {...props({ logs })} />);
    const box = screen.getByRole("log");
    const scroll = scrolling(box, 20);
    scroll.top = -(box.scrollHeight - 100);
    fireEvent.scroll(box);
    expect(box.dataset.firstLine).toBe(String(400 - 2 * WINDOW()));
    expect(scroll.writes).toBe(0);
  });

  it("the live panel: a burst's deliveries render nothing until the box refreshes, and Export reads the list when pressed", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    const list = new LogList();
    const p = props();
    let commits = 0;
    renderPanel(
      <LogListContext.Provider value={list}>
        <Profiler id="logs" onRender={() => void commits++}>
          <LiveLogsPanel status={p.status} onStart={p.onStart} onStop={p.onStop} />
        </Profiler>
      </LogListContext.Provider>,
    );
    const box = screen.getByRole("log");
    await act(async () => void vi.advanceTimersByTime(300));
    commits = 0;
    // Twenty deliveries of a hundred lines, one every 5 ms, each announced on its own timer turn.
    for (let d = 0; d < 20; d++) {
      await act(async () => {
        for (let i = 0; i < 100; i++) list.push(line(d * 100 + i));
        vi.advanceTimersByTime(5);
      });
    }
    expect(commits).toBeLessThanOrEqual(1);
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    const text = (await created[0]?.text()) ?? "";
    expect(text.split("\n")).toHaveLength(2_000);
    expect(text.endsWith("line 1999")).toBe(true);
    await act(async () => void vi.advanceTimersByTime(300));
    expect(box.dataset.lines).toBe("2000");
    expect(box.querySelector(":scope > div > div:last-child")?.lastChild?.textContent).toBe("line 1999");
  });
});
