import type { PythonInstallProgress } from "../native/types";
import { phaseLabel } from "./python";
import { cx } from "../widgets/cx";

const GLYPHS: Record<string, { glyph: string; className: string }> = {
  running: { glyph: "⟳", className: "inline-block animate-spin text-emerald-400" },
  done: { glyph: "✓", className: "text-emerald-400" },
  error: { glyph: "✗", className: "text-red-400" },
  skip: { glyph: "↷", className: "text-slate-400" },
};

function Glyph({ status }: { status: string }) {
  const g = Object.hasOwn(GLYPHS, status) ? GLYPHS[status] : undefined;
  if (!g) return null;
  return (
    <span aria-label={status} role="img" className={cx("w-4 shrink-0 text-center", g.className)}>
      {g.glyph}
    </span>
  );
}

export interface PythonSetupPanelProps {
  phases: readonly PythonInstallProgress[];
  terminal: string | null;
}

export function PythonSetupPanel({ phases, terminal }: PythonSetupPanelProps) {
  const box = "w-full rounded-lg border border-white/[0.06] bg-[var(--bg-surface)]/70 px-4 py-3 text-left text-sm";
  if (phases.length === 0) {
    if (terminal !== "skip") return null;
    return (
      <div className={cx(box, "flex items-center gap-2 text-slate-300")}>
        <Glyph status="skip" />
        <span>Python environment ready</span>
      </div>
    );
  }
  return (
    <div className={box}>
      <h2 className="mb-2 text-xs font-semibold uppercase tracking-wider text-[var(--text-secondary)]">Python environment</h2>
      <ul className="flex flex-col gap-1">
        {phases.map((p) => (
          <li key={p.phase} className="flex items-start gap-2 text-slate-300">
            <Glyph status={p.status} />
            <span>
              {phaseLabel(p.phase)}
              {p.message !== "" && ` — ${p.message}`}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}
