// What the page frame hands to the panels. `renderPanel` in ./index.ts maps a panel id to its panel;
// the wallet session and the log list reach them through context (session/).
import type { ReactNode } from "react";
import type { ChainInfo, NodeStatus } from "../native/types";
import type { PanelId } from "../session/panelId";

export type { PanelId };


export interface PanelProps {
  /** The page's node status record (native running/pid plus balances from the chain information). */
  status: NodeStatus;
  /** The last chain information, or null before the first successful refresh. */
  chainInfo: ChainInfo | null;
  /** The start action: capacity check, start_node, reinstall-and-retry on a missing program. Never rejects. */
  onStart: () => Promise<void>;
  /** The stop action. Never rejects. */
  onStop: () => Promise<void>;
  /** The chain refresh: resolves with the new chain information, or undefined after a failure. Never rejects. */
  onRefresh: () => Promise<ChainInfo | undefined>;
  /** Shows the "logs" panel. */
  onOpenLogs: () => void;
  /** True while a node lock is reported (the start button stays disabled). */
  startDisabled: boolean;
}

export type RenderPanel = (id: PanelId, props: PanelProps) => ReactNode;
