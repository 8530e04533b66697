// The node actions several views share: start (capacity check, reinstall and retry on a missing
// program), stop, and the release of a node lock.
import { useCallback, useRef, useState } from "react";
import { errorText } from "../native/bridge";
import { commands } from "../native/commands";
import { installNode } from "../native/install";
import type { NodeStatus } from "../native/types";
import type { WalletKeeper } from "../session/walletSession";
import type { PhaseEvent } from "./phase";
import { mergeStatus } from "./status";

export interface NodeControlDeps {
  /** Holds the pass phrase; starts and stops the node with it. */
  wallet: WalletKeeper;
  setStatus: (update: (prev: NodeStatus) => NodeStatus) => void;
  move: (event: PhaseEvent) => void;
  reinstall: (work: () => Promise<void>) => Promise<void>;
  refreshLock: () => Promise<void>;
  /** The coordinator is full: open the beta-limit dialog with its numbers. */
  onBetaLimit: (limit: number, current: number) => void;
}

export interface NodeControl {
  /** Text of the last failed start or release: the "Could not start node" alert. */
  startError: string | null;
  clearStartError: () => void;
  start: () => Promise<void>;
  stop: () => Promise<void>;
  releaseLock: () => Promise<void>;
}

export function useNodeControl({ wallet, setStatus, move, reinstall, refreshLock, onBetaLimit }: NodeControlDeps): NodeControl {
  const [startError, setStartError] = useState<string | null>(null);
  const inFlight = useRef(false);

  // The native answer carries only running and pid; the balances the chain refresh filled in stay
  // until the native side reports values of its own.
  const applyStarted = useCallback((started: NodeStatus) => setStatus((prev) => mergeStatus(prev, started)), [setStatus]);

  const start = useCallback(async () => {
    if (inFlight.current || !wallet.unlocked) return;
    inFlight.current = true;
    setStartError(null);
    try {
      try {
        const cap = await commands.check_capacity();
        if (cap.accepting === false) {
          onBetaLimit(cap.limit, cap.current);
          return;
        }
      } catch {
        console.warn("check_capacity failed; proceeding to start_node");
      }
      try {
        applyStarted(await wallet.startNode());
      } catch (e) {
        const text = errorText(e);
        if (!text.includes("ERR_CLI_MISSING")) {
          console.error("Failed to start node", e);
          setStartError(text);
          void refreshLock();
          return;
        }
        await reinstall(async () => {
          await installNode();
          applyStarted(await wallet.startNode());
          move({ type: "reinstalled" });
        });
      }
    } finally {
      inFlight.current = false;
    }
  }, [wallet, onBetaLimit, applyStarted, refreshLock, reinstall, move]);

  const stop = useCallback(async () => {
    try {
      await wallet.stopNode();
      setStatus((s) => ({ ...s, running: false, pid: null }));
    } catch (e) {
      console.error("Failed to stop node", e);
    }
  }, [wallet, setStatus]);

  const releaseLock = useCallback(async () => {
    try {
      await commands.force_release_lock();
      setStartError(null);
    } catch (e) {
      console.error("Failed to release lock", e);
      setStartError(errorText(e));
    }
    await refreshLock();
  }, [refreshLock]);

  const clearStartError = useCallback(() => setStartError(null), []);

  return { startError, clearStartError, start, stop, releaseLock };
}
