import type { ReactNode } from "react";
import { Card } from "./Card";

export type StatAccent = "cyan" | "purple" | "green" | "amber" | "blue" | "slate";

const ACCENT: Record<StatAccent, string> = {
  cyan: "text-cyan-400",
  purple: "text-purple-400",
  green: "text-emerald-400",
  amber: "text-amber-400",
  blue: "text-blue-400",
  slate: "text-slate-400",
};

export interface StatCardProps {
  label: ReactNode;
  value: ReactNode;
  symbol?: ReactNode;
  accent?: StatAccent;
  hint?: ReactNode;
}

export function StatCard({ label, value, symbol, accent = "slate", hint }: StatCardProps) {
  return (
    // The figure's size follows the card's own width, so a long figure fits a narrow column; the
    // symbol goes under it before the figure is cut, and a figure wider still breaks.
    <Card padding="sm" className="@container min-w-0">
      <div className="text-xs uppercase tracking-wider text-[var(--text-muted)]">{label}</div>
      <div className="mt-1 font-mono text-lg font-bold [overflow-wrap:anywhere] text-[var(--text-primary)] @[12rem]:text-2xl">
        {value}
        {symbol != null && <span className={`ml-1 inline-block text-sm font-medium ${ACCENT[accent]}`}>{symbol}</span>}
      </div>
      {hint != null && <div className="mt-1 text-xs text-[var(--text-muted)]">{hint}</div>}
    </Card>
  );
}
