import type { ReactNode } from "react";
import { cx } from "./cx";

export type PillTone = "green" | "cyan" | "purple" | "amber" | "red" | "slate";

const TONE: Record<PillTone, { pill: string; dot: string }> = {
  green: { pill: "bg-emerald-500/15 border-emerald-500/30 text-emerald-300", dot: "bg-emerald-400" },
  cyan: { pill: "bg-cyan-500/15 border-cyan-500/30 text-cyan-300", dot: "bg-cyan-400" },
  purple: { pill: "bg-purple-500/15 border-purple-500/30 text-purple-300", dot: "bg-purple-400" },
  amber: { pill: "bg-amber-500/15 border-amber-500/30 text-amber-300", dot: "bg-amber-400" },
  red: { pill: "bg-red-500/15 border-red-500/30 text-red-300", dot: "bg-red-400" },
  slate: { pill: "bg-slate-500/15 border-slate-500/30 text-slate-300", dot: "bg-slate-400" },
};

export interface StatusPillProps {
  tone?: PillTone;
  pulse?: boolean;
  children?: ReactNode;
  className?: string;
}

export function StatusPill({ tone = "slate", pulse = false, children, className }: StatusPillProps) {
  const t = TONE[tone];
  return (
    <span className={cx("inline-flex items-center gap-2 rounded-full border px-3 py-1 text-xs font-medium", t.pill, className)}>
      <span aria-hidden="true" className={cx("h-1.5 w-1.5 rounded-full", t.dot, pulse && "animate-pulse")} />
      {children}
    </span>
  );
}
