import { NAV_ITEMS } from "./nav";
import type { PanelId } from "../session/panelId";
import { StatusPill } from "../widgets";
import { cx } from "../widgets/cx";

export interface SidebarProps {
  activePanel: PanelId;
  onPanelChange: (panel: PanelId) => void;
  nodeRunning: boolean;
}

export function Sidebar({ activePanel, onPanelChange, nodeRunning }: SidebarProps) {
  return (
    <aside className="flex w-56 shrink-0 flex-col border-r border-white/[0.06] bg-[var(--bg-surface)]/60 backdrop-blur">
      <div className="flex items-center gap-2 px-4 py-5">
        <img src="/corvantis-logo.png" alt="Corvantis" className="h-8 w-8 drop-shadow-[0_0_8px_rgba(0,212,255,0.45)]" />
        <span className="font-bold text-[var(--text-primary)]">Corvantis</span>
      </div>
      <nav aria-label="Main" className="flex flex-1 flex-col gap-1 px-2">
        {NAV_ITEMS.map(({ panel, label, icon: Icon }) => {
          const active = panel === activePanel;
          return (
            <button
              key={panel}
              type="button"
              aria-current={active ? "page" : undefined}
              onClick={() => onPanelChange(panel)}
              className={cx(
                "flex items-center gap-3 rounded-lg px-3 py-2 text-left text-sm",
                active ? "bg-cyan-500/10 text-cyan-300" : "text-slate-400 hover:bg-white/[0.04] hover:text-slate-200",
              )}
            >
              <Icon className="h-4 w-4" aria-hidden="true" />
              {label}
            </button>
          );
        })}
      </nav>
      <div className="p-4">
        <StatusPill tone={nodeRunning ? "green" : "slate"} pulse={nodeRunning} className="w-full justify-center">
          {nodeRunning ? "Node Online" : "Node Offline"}
        </StatusPill>
      </div>
    </aside>
  );
}
