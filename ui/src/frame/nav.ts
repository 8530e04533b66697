import { FingerprintPattern, Server, Settings, Terminal, TrendingUp, Wallet, type LucideIcon } from "lucide-react";
import type { PanelId } from "../session/panelId";

export interface NavItem {
  panel: PanelId;
  label: string;
  icon: LucideIcon;
}

/** Sidebar entries in display order. */
export const NAV_ITEMS: readonly NavItem[] = [
  { panel: "my-node", label: "My Node", icon: FingerprintPattern },
  { panel: "wallet", label: "Wallet", icon: Wallet },
  { panel: "stake", label: "Stake", icon: TrendingUp },
  { panel: "system", label: "System", icon: Server },
  { panel: "settings", label: "Settings", icon: Settings },
  { panel: "logs", label: "Logs", icon: Terminal },
];
