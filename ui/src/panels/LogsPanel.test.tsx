import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { LogsPanel, logWindow, type LogsPanelProps } from "./LogsPanel";
import { status } from "./testData";
import type { LogLine } from "../native/types";
import { renderInSession } from "../test/session";
import type { ReactElement } from "react";

const renderPanel = (ui: ReactElement, passPhrase: string | null = "pw") => renderInSession(ui, passPhrase);

// Rendering in jsdom is slow on a busy machine; these tests measure behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

const nextFrame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));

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

  it("follows the newest line even after the user scrolled up", async () => {
    let logs = [line(0), line(1)];
    const p = props({ logs });
    const { rerender } = renderPanel(<LogsPanel {...p} />);
    const box = screen.getByRole("log");
    let height = 400;
    Object.defineProperty(box, "scrollHeight", { get: () => height, configurable: true });
    let top = 0;
    Object.defineProperty(box, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
    top = 10;
    logs = [...logs, line(2)];
    height = 420;
    rerender(<LogsPanel {...p} logs={logs} />);
    await nextFrame();
    await nextFrame();
    expect(top).toBe(420);
  });

  it("a burst ends with the newest lines on screen; scrolling up brings in all 2,000, in order", async () => {
    let logs: LogLine[] = [];
    const p = props();
    const { rerender } = renderPanel(<LogsPanel {...p} logs={logs} />);
    const box = screen.getByRole("log");
    let top = 0;
    Object.defineProperty(box, "scrollHeight", { get: () => 20 * box.querySelectorAll("div > div").length, configurable: true });
    Object.defineProperty(box, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
    for (let i = 0; i < 3_000; i++) {
      logs = [...logs, line(i)].slice(-2_000);
      if (i % 500 === 0 || i === 2_999) rerender(<LogsPanel {...p} logs={logs} />);
    }
    await nextFrame();
    await nextFrame();
    const messages = () => [...box.querySelectorAll("div > div > span:last-child")].map((s) => s.textContent);
    expect(box.dataset.lines).toBe("2000");
    expect(messages()).toEqual(Array.from({ length: WINDOW() }, (_, i) => `line ${3_000 - WINDOW() + i}`));
    // The user drags the box to its top, again and again.
    for (let i = 0; i < 2_000 && box.dataset.firstLine !== "0"; i++) {
      top = 0;
      fireEvent.scroll(box);
    }
    const all = messages();
    expect(all).toHaveLength(2_000);
    expect(all.every((m, i) => m === `line ${1000 + i}`)).toBe(true);
    // A new line returns to the newest window at the bottom.
    rerender(<LogsPanel {...p} logs={[...logs.slice(1), line(3_000)]} />);
    await nextFrame();
    await nextFrame();
    expect(messages()).toHaveLength(WINDOW());
    expect(messages().at(-1)).toBe("line 3000");
    expect(top).toBe(box.scrollHeight);
  }, 30_000);

  it("only the user's scrolling brings in older rows, not the box's own move to the newest line", async () => {
    const logs = Array.from({ length: 400 }, (_, i) => line(i));
    const p = props({ logs });
    const { rerender } = renderPanel(<LogsPanel {...p} />);
    const box = screen.getByRole("log");
    let top = 0;
    // Short rows: at the bottom the box is still within reach of its top.
    Object.defineProperty(box, "scrollHeight", { get: () => 10 * box.querySelectorAll("div > div").length, configurable: true });
    Object.defineProperty(box, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
    rerender(<LogsPanel {...p} logs={[...logs, line(400)]} />);
    await nextFrame();
    await nextFrame();
    const first = String(401 - WINDOW());
    expect(top).toBe(box.scrollHeight);
    fireEvent.scroll(box);
    expect(box.dataset.firstLine).toBe(first);
    top -= 5;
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

  it("a taller window renders more rows and keeps the newest line in view; a shorter one takes none away", () => {
    const tall = (h: number) => {
      Object.defineProperty(window, "innerHeight", { value: h, configurable: true, writable: true });
      act(() => void window.dispatchEvent(new Event("resize")));
    };
    const before = window.innerHeight;
    try {
      renderPanel(<LogsPanel {...props({ logs: Array.from({ length: 2_000 }, (_, i) => line(i)) })} />);
      const box = screen.getByRole("log");
      let top = 0;
      Object.defineProperty(box, "scrollHeight", { get: () => 20 * box.querySelectorAll("div > div").length, configurable: true });
      Object.defineProperty(box, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
      expect(box.dataset.firstLine).toBe(String(2_000 - logWindow(before)));
      // The box grows with the window first: the browser pulls its top up to keep it full.
      Object.defineProperty(box, "clientHeight", { value: 1_000, configurable: true });
      top = box.scrollHeight - 1_000;
      fireEvent.scroll(box);
      tall(2_000);
      expect(box.dataset.firstLine).toBe(String(2_000 - logWindow(2_000)));
      // The rows came in above the newest line, which stays in view.
      expect(top).toBe(box.scrollHeight);
      tall(500);
      expect(box.dataset.firstLine).toBe(String(2_000 - logWindow(2_000)));
      expect(box.querySelectorAll("div > div > span:last-child")).toHaveLength(logWindow(2_000));
    } finally {
      tall(before);
    }
  });

  it("scrolling up keeps the lines being read in place while older ones come in", async () => {
    const logs = Array.from({ length: 400 }, (_, i) => line(i));
    renderPanel(<LogsPanel {...props({ logs })} />);
    const box = screen.getByRole("log");
    let top = 100;
    Object.defineProperty(box, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
    Object.defineProperty(box, "scrollHeight", { get: () => 20 * box.querySelectorAll("div > div").length, configurable: true });
    fireEvent.scroll(box);
    expect(box.dataset.firstLine).toBe(String(400 - 2 * WINDOW()));
    expect(top).toBe(100 + 20 * WINDOW());
  });
});
