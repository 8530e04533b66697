// The six panels of the main layout, by panel id.
import { createElement } from "react";
import type { RenderPanel } from "./contract";
import { LiveLogsPanel, LogsPanel } from "./LogsPanel";
import { MyNodePanel } from "./MyNodePanel";
import { SettingsPanel } from "./SettingsPanel";
import { StakePanel } from "./StakePanel";
import { SystemPanel } from "./SystemPanel";
import { WalletPanel } from "./WalletPanel";

export { LogsPanel, MyNodePanel, SettingsPanel, StakePanel, SystemPanel, WalletPanel };

export const renderPanel: RenderPanel = (id, p) => {
  switch (id) {
    case "my-node":
      return createElement(MyNodePanel, {
        chainInfo: p.chainInfo,
        status: p.status,
        onStart: p.onStart,
        onStop: p.onStop,
        onOpenLogs: p.onOpenLogs,
        onRefresh: p.onRefresh,
        startDisabled: p.startDisabled,
      });
    case "wallet":
      return createElement(WalletPanel, { status: p.status, chainInfo: p.chainInfo, onRefresh: p.onRefresh });
    case "stake":
      return createElement(StakePanel, { status: p.status, chainInfo: p.chainInfo, onRefresh: p.onRefresh });
    case "system":
      return createElement(SystemPanel);
    case "settings":
      return createElement(SettingsPanel);
    case "logs":
      return createElement(LiveLogsPanel, { status: p.status, onStart: p.onStart, onStop: p.onStop });
  }
};
