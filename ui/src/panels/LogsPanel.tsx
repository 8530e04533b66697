import { memo, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Download, Play, Square } from "lucide-react";
import type { LogLine } from "../native/types";
import type { PanelProps } from "./contract";
import { Button } from "../widgets";
import { LogListContext } from "../session/logList";
import { useWalletSession } from "../session/walletSession";
import { exportFileName, exportText, levelColour, RowKeys } from "./logsModel";

export type LogsPanelProps = Pick<PanelProps, "status" | "onStart" | "onStop"> & {
  /** The last 2,000 "node-log" lines, oldest first. */
  logs: readonly LogLine[];
};

// The download reads the document after the click returns; releasing its
// address at once could cut that read short.
const RELEASE_AFTER_MS = 60_000;

/** Offers the page's log lines as a text file named by today's UTC date. */
export function exportLogs(logs: readonly LogLine[], now = new Date()): void {
  const blob = new Blob([exportText(logs)], { type: "text/plain" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = exportFileName(now);
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS);
}

/** Where the panel reads its lines: the page's log list, or a list given to it. */
export interface LogSource {
  /** The lines, oldest first; the same array until they change. */
  snapshot(): readonly LogLine[];
  /** Calls `changed` whenever the lines change; returns the unsubscribe. */
  subscribe(changed: () => void): () => void;
}

const fixed = (logs: readonly LogLine[]): LogSource => ({ snapshot: () => logs, subscribe: () => () => {} });

/**
 * The panel fed by the page's log list. Only the log box follows the list, at its own pace: a
 * burst's deliveries render nothing, and Export reads the list when pressed.
 */
export function LiveLogsPanel(props: Omit<LogsPanelProps, "logs">) {
  return <LogsView source={useContext(LogListContext)} {...props} />;
}

export function LogsPanel({ logs, ...props }: LogsPanelProps) {
  const source = useMemo(() => fixed(logs), [logs]);
  return <LogsView source={source} {...props} />;
}

function LogsView({ source, status, onStart, onStop }: Omit<LogsPanelProps, "logs"> & { source: LogSource }) {
  const { unlocked } = useWalletSession();
  return (
    // Takes the main area's height left under any banner or alert, so the box ends inside the window.
    <div className="flex min-h-0 flex-1 flex-col gap-4">
      <div className="flex shrink-0 items-center justify-between">
        <h1 className="text-2xl font-bold text-slate-200">Logs</h1>
        <div className="flex items-center gap-2">
          {status.running ? (
            <Button variant="danger" aria-label="Stop node" onClick={() => void onStop()}>
              <Square className="h-4 w-4" aria-hidden="true" />
              Stop Node
            </Button>
          ) : (
            <Button variant="primary" aria-label="Start node" disabled={!unlocked} onClick={() => void onStart()}>
              <Play className="h-4 w-4" aria-hidden="true" />
              Start Node
            </Button>
          )}
          <Button variant="secondary" onClick={() => exportLogs(source.snapshot())}>
            <Download className="h-4 w-4" aria-hidden="true" />
            Export
          </Button>
        </div>
      </div>
      <LogBox source={source} />
    </div>
  );
}

// The box renders the newest lines only: enough rows, each at its smallest,
// to overfill the window's height, so the box always scrolls; the user
// scrolling near its top brings in as many older ones again, up to the whole
// list. A burst replaces every rendered row on each frame and wrapped log
// text is slow to lay out, so the count follows the screen instead of a
// fixed, generous one.
const ROW_MIN_PX = 24;
// A steady stream refreshes the box at most this often. Refreshing on every frame kept the web
// process's main thread so busy that the script engine ran only young-generation collections, and
// the garbage they promoted piled up (over 100 MB) until a rare full one; with idle time between
// refreshes the engine's own timer runs full collections every few seconds.
const REFRESH_MS = 250;
const GROW_AT_PX = 400;

/** Rows rendered at once for a window this many pixels tall. */
export function logWindow(viewportHeight: number): number {
  return Math.ceil(Math.max(0, viewportHeight) / ROW_MIN_PX) + 1;
}

/** The window's tallest height so far: rows never go away under a reader because the window shrank. */
function useTallestViewport(): number {
  const [height, setHeight] = useState(() => window.innerHeight);
  useEffect(() => {
    const onResize = () => setHeight((h) => Math.max(h, window.innerHeight));
    onResize();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return height;
}

/**
 * The scrolling box. While lines pour in it renders at most every REFRESH_MS,
 * on a frame, with the newest list, and only the rows near the newest line.
 *
 * The box scrolls from its bottom (a reversed column around one inner
 * column): at rest it shows the newest line, new rows push the older ones up,
 * and rows added above keep the lines being read in place, all without a
 * script measuring or moving anything. Script moves it only when the user had
 * scrolled away from the newest line, so the frames of a burst carry no
 * forced layout.
 */
const LogBox = memo(function LogBox({ source }: { source: LogSource }) {
  const box = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(() => source.snapshot());
  const latest = useRef(source);
  const frame = useRef<number | null>(null);
  const timer = useRef<number | null>(null);
  const shownAt = useRef(-Infinity);
  const rows = logWindow(useTallestViewport());
  // Older rows brought in by scrolling up; none again whenever the list changes.
  const [grown, setGrown] = useState<{ list: readonly LogLine[]; extra: number }>({ list: shown, extra: 0 });
  const count = rows + (grown.list === shown ? grown.extra : 0);
  const start = Math.max(0, shown.length - count);
  // Whether the user's last scroll left the newest line (read from scroll events only).
  const away = useRef(false);

  useEffect(() => {
    latest.current = source;
    const changed = () => {
      if (frame.current !== null || timer.current !== null) return;
      const show = () => {
        timer.current = null;
        frame.current = requestAnimationFrame(() => {
          frame.current = null;
          shownAt.current = performance.now();
          setShown(latest.current.snapshot());
        });
      };
      const wait = shownAt.current + REFRESH_MS - performance.now();
      if (wait <= 0) show();
      else timer.current = window.setTimeout(show, wait);
    };
    // Lines may have come in between the render and now, or the source itself is new.
    changed();
    return source.subscribe(changed);
  }, [source]);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      if (timer.current !== null) clearTimeout(timer.current);
      frame.current = null;
      timer.current = null;
    },
    [],
  );

  // Follow the newest line, even when the user had scrolled up.
  useLayoutEffect(() => {
    if (!away.current || !box.current) return;
    away.current = false;
    box.current.scrollTop = 0;
  }, [shown]);

  function onScroll() {
    const el = box.current;
    if (!el) return;
    // From the bottom: 0 there, negative above it.
    const top = el.scrollTop;
    away.current = top < -1;
    if (!away.current || start === 0) return;
    if (el.scrollHeight - el.clientHeight + top > GROW_AT_PX) return;
    setGrown({ list: shown, extra: count });
  }

  return (
    <div
      ref={box}
      role="log"
      aria-label="Node log"
      data-lines={shown.length}
      data-first-line={start}
      onScroll={onScroll}
      className="flex min-h-0 flex-1 flex-col-reverse overflow-y-auto contain-strict rounded-xl border border-[var(--bg-elevated)] bg-[var(--bg-surface)] p-4 font-mono text-sm"
    >
      {shown.length === 0 ? (
        <div className="flex flex-1 items-center justify-center text-[var(--text-muted)]">
          No logs yet. Start the node to see output.
        </div>
      ) : (
        <LogRows lines={shown} start={start} />
      )}
    </div>
  );
});

/**
 * The rows from `start` on; renders only when the list or the window changes, and then only the
 * rows whose line changed (see `RowKeys`).
 */
const LogRows = memo(function LogRows({ lines, start }: { lines: readonly LogLine[]; start: number }) {
  const [keys] = useState(() => new RowKeys());
  const on = lines.slice(start);
  const ids = keys.assign(on);
  return (
    <div className="space-y-0.5">
      {on.map((line, i) => (
        <LogRow key={ids[i]} line={line} />
      ))}
    </div>
  );
});

const LogRow = memo(function LogRow({ line }: { line: LogLine }) {
  return (
    <div className="flex gap-3 rounded px-2 py-0.5 hover:bg-slate-800/50">
      <span className="shrink-0 text-slate-500">{line.timestamp}</span>
      <span className={`shrink-0 font-medium uppercase ${levelColour(line.level)}`}>{line.level}</span>
      <span className="min-w-0 break-all text-slate-300">{line.message}</span>
    </div>
  );
});
