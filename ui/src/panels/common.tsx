// Pieces several panels share: the command call, result texts, the refresh
// button, the copied mark and the message cards.

import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { RefreshCw } from "lucide-react";
import { invoke } from "../native/bridge";
import type { ChainInfo, CommandResult } from "../native/types";
import { Button, Card } from "../widgets";
import { cx } from "../widgets/cx";

/** One single command of the command-line program with the pass phrase. */
export function runCommand(command: string, args: string[], password: string | null): Promise<CommandResult> {
  return invoke<CommandResult>("run_command", { command, args, password });
}

/** A failed result's text: its error, else its output, else the fallback. */
export function failureText(result: CommandResult, fallback: string): string {
  return result.error || result.output || fallback;
}

/** True from mount until the component leaves the screen. */
export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/**
 * One busy mark: `run` does the work unless the mark is already held, and
 * `busy` names what holds it (for button labels). Resolves false when refused.
 */
export function useBusy<K extends string>() {
  const [busy, setBusy] = useState<K | null>(null);
  const held = useRef(false);
  const run = useCallback(async (kind: K, work: () => Promise<unknown>): Promise<boolean> => {
    if (held.current) return false;
    held.current = true;
    setBusy(kind);
    try {
      await work();
    } finally {
      held.current = false;
      setBusy(null);
    }
    return true;
  }, []);
  return { busy, run };
}

/** The refreshing mark around the shell's chain refresh; a press while one runs does nothing. */
export function useRefresh(onRefresh: () => Promise<ChainInfo | undefined>) {
  const { busy, run } = useBusy<"refresh">();
  const refresh = useCallback(() => run("refresh", onRefresh), [run, onRefresh]);
  return { refreshing: busy !== null, refresh };
}

export function RefreshButton({
  busy,
  onClick,
  busyText = "Refreshing…",
}: {
  busy: boolean;
  onClick: () => void;
  busyText?: string;
}) {
  return (
    <Button variant="secondary" onClick={onClick} disabled={busy}>
      <RefreshCw className={cx("h-4 w-4", busy && "animate-spin")} aria-hidden="true" />
      {busy ? busyText : "Refresh"}
    </Button>
  );
}

export const COPIED_MS = 2000;

async function writeClipboard(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Not a secure context or no permission: fall through to the selection copy.
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand("copy")) throw new Error("Could not copy to the clipboard");
  } finally {
    area.value = "";
    area.remove();
  }
}

/**
 * Copies a text and holds the copied mark for two seconds. A failed copy
 * shows no mark and is reported through `onError`.
 */
export function useCopied(onError: (text: string) => void) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback(
    async (text: string) => {
      try {
        await writeClipboard(text);
      } catch {
        onError("Could not copy to the clipboard");
        return;
      }
      clearTimeout(timer.current);
      setCopied(true);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    },
    [onError],
  );
  return { copied, copy };
}

type Tone = "error" | "success" | "info";

const TONE: Record<Tone, string> = {
  // Marked important so the tint wins over the card's own border and fill.
  error: "border-red-500/30! bg-red-500/5! text-red-300",
  success: "border-emerald-500/30! bg-emerald-500/5! text-emerald-300",
  info: "border-cyan-500/30! bg-cyan-500/5! text-cyan-200",
};

/** A tinted card holding a message; errors are announced as alerts. */
export function MessageCard({ tone, children, className }: { tone: Tone; children: ReactNode; className?: string }) {
  return (
    <Card
      padding="sm"
      role={tone === "error" ? "alert" : "status"}
      className={cx("text-sm whitespace-pre-wrap break-words", TONE[tone], className)}
    >
      {children}
    </Card>
  );
}

/** A card whose heading row (icon, title, optional line under it) names it as a region. */
export function SectionCard({
  icon,
  title,
  subtitle,
  children,
}: {
  icon: ReactNode;
  title: string;
  subtitle?: string;
  children?: ReactNode;
}) {
  const id = useId();
  return (
    <Card padding="md" role="region" aria-labelledby={id}>
      <div className="mb-4 flex items-center gap-3">
        {icon}
        <div>
          <h2 id={id} className="font-semibold text-[var(--text-primary)]">
            {title}
          </h2>
          {subtitle !== undefined && <p className="text-xs text-[var(--text-muted)]">{subtitle}</p>}
        </div>
      </div>
      {children}
    </Card>
  );
}

/** Icon in a small tinted square, used by card headings. */
export function IconBadge({ tint, children }: { tint: string; children: ReactNode }) {
  return <div className={cx("flex h-10 w-10 shrink-0 items-center justify-center rounded-lg", tint)}>{children}</div>;
}
