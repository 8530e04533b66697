// The page's copy of the node state: the status record and the chain information, kept fresh by
// the status poll (while running) and the chain poll (while a wallet is in use).
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../native/bridge";
import { commands } from "../native/commands";
import { EMPTY_STATUS, type ChainInfo, type NodeStatus } from "../native/types";

export const STATUS_POLL_MS = 5_000;
export const CHAIN_POLL_MS = 15_000;

export interface NodeState {
  status: NodeStatus;
  setStatus: (update: (prev: NodeStatus) => NodeStatus) => void;
  chainInfo: ChainInfo | null;
  /** The chain refresh: resolves with the new chain information, or undefined after a failure. */
  refreshChain: () => Promise<ChainInfo | undefined>;
}

export function useNodeState(chainPollActive: boolean): NodeState {
  const [status, setStatus] = useState<NodeStatus>(EMPTY_STATUS);
  const [chainInfo, setChainInfo] = useState<ChainInfo | null>(null);

  useEffect(() => {
    if (!status.running) return;
    let live = true;
    const id = setInterval(async () => {
      try {
        const s = await commands.node_status();
        // An answer that lands after the poll ended (the node was stopped meanwhile) is stale.
        if (live) setStatus((prev) => ({ ...prev, running: s.running, pid: s.pid }));
      } catch {
        console.error("Failed to get node status");
      }
    }, STATUS_POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [status.running]);

  const refreshChain = useCallback(
    () =>
      commands.fetch_chain_info().then(
        (info) => {
          setChainInfo(info);
          setStatus((s) => ({
            ...s,
            wallet: info.wallet ?? s.wallet,
            tier: info.tier ?? s.tier,
            balance_sol: info.sol,
            balance_vyr: info.vyr,
            staked_vyr: info.staked,
          }));
          return info;
        },
        (e: unknown) => {
          console.warn("[refresh] fetch_chain_info failed:", errorText(e));
          return undefined;
        },
      ),
    [],
  );

  useEffect(() => {
    if (!chainPollActive) return;
    void refreshChain();
    const id = setInterval(() => void refreshChain(), CHAIN_POLL_MS);
    return () => clearInterval(id);
  }, [chainPollActive, refreshChain]);

  return { status, setStatus, chainInfo, refreshChain };
}
