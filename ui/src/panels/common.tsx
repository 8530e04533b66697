// Pieces several panels share: result texts, the refresh button, the identity card and the
// message cards.

import { useCallback, useEffect, useId, useRef, type ReactNode } from "react";
import { RefreshCw } from "lucide-react";
import type { ChainInfo, CommandResult } from "../native/types";
import { Button, Card, SteadyLabel, useBusy, useRevealed } from "../widgets";
import { cx } from "../widgets/cx";
import { NONE_TEXT } from "./format";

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
      <SteadyLabel text={busy ? busyText : "Refresh"} other={busy ? "Refresh" : busyText} />
    </Button>
  );
}

type Tone = "error" | "success" | "info";

const TONE: Record<Tone, string> = {
  // Marked important so the tint wins over the card's own border and fill.
  error: "border-red-500/30! bg-red-500/5! text-red-300",
  success: "border-emerald-500/30! bg-emerald-500/5! text-emerald-300",
  info: "border-cyan-500/30! bg-cyan-500/5! text-cyan-200",
};

/**
 * A tinted card holding a message; errors are announced as alerts, the others as status. It scrolls
 * into view when it appears or its text changes: results land under the panel's last card.
 */
export function MessageCard({ tone, children, className }: { tone: Tone; children: ReactNode; className?: string }) {
  const ref = useRevealed<HTMLDivElement>();
  return (
    <Card
      ref={ref}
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

/**
 * The card at the top of My Node and Wallet: an icon, a title with a small tag beside it, the
 * wallet address under them, and `aside` at the end of the row.
 */
export function IdentityCard({ icon, title, tag, address, aside }: { icon: ReactNode; title: string; tag: string; address: string | null; aside: ReactNode }) {
  const id = useId();
  return (
    <Card padding="md" role="region" aria-labelledby={id}>
      <div className="flex flex-wrap items-center gap-4">
        {icon}
        <div className="min-w-0 flex-1">
          <div className="flex items-baseline gap-3">
            <h2 id={id} className="truncate text-xl font-bold text-[var(--text-primary)]" title={title}>
              {title}
            </h2>
            <span className="shrink-0 text-[10px] uppercase tracking-wider text-[var(--text-muted)]">{tag}</span>
          </div>
          <div className="mt-1 select-text break-all font-mono text-sm text-[var(--text-secondary)]">{address || NONE_TEXT}</div>
        </div>
        {aside}
      </div>
    </Card>
  );
}

/** Icon in a small tinted square, used by card headings. */
export function IconBadge({ tint, children }: { tint: string; children: ReactNode }) {
  return <div className={cx("flex h-10 w-10 shrink-0 items-center justify-center rounded-lg", tint)}>{children}</div>;
}
