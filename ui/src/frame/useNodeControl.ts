// The node actions several views share: start (capacity check, reinstall and retry on a missing
// program), stop, and the release of a node lock.
import { useCallback, useRef, useState } from "react";
import { errorText, invoke } from "../native/bridge";
import { installNode } from "../native/install";
import type { CapacityResponse, NodeStatus } from "../native/types";
import type { PhaseEvent } from "./phase";
import { mergeStatus } from "./status";

export interface NodeControlDeps {
  /** The held pass phrase, read when a start begins. */
  passPhrase: () => string | null;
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

export function useNodeControl({ passPhrase, setStatus, move, reinstall, refreshLock, onBetaLimit }: NodeControlDeps): NodeControl {
  const [startError, setStartError] = useState<string | null>(null);
  const inFlight = useRef(false);

  // The native answer carries only running and pid; the balances the chain refresh filled in stay
  // until the native side reports values of its own.
  const applyStarted = useCallback((started: NodeStatus) => setStatus((prev) => mergeStatus(prev, started)), [setStatus]);

  const start = useCallback(async () => {
    const pass = passPhrase();
    if (inFlight.current || pass == null) return;
    inFlight.current = true;
    setStartError(null);
    try {
      try {
        const cap = await invoke<CapacityResponse>("check_capacity");
        if (cap.accepting === false) {
          onBetaLimit(cap.limit, cap.current);
          return;
        }
      } catch {
        console.warn("check_capacity failed; proceeding to start_node");
      }
      try {
        applyStarted(await invoke<NodeStatus>("start_node", { password: pass }));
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
          applyStarted(await invoke<NodeStatus>("start_node", { password: pass }));
          move({ type: "reinstalled" });
        });
      }
    } finally {
      inFlight.current = false;
    }
  }, [passPhrase, onBetaLimit, applyStarted, refreshLock, reinstall, move]);

  const stop = useCallback(async () => {
    try {
      await invoke("stop_node");
      setStatus((s) => ({ ...s, running: false, pid: null }));
    } catch (e) {
      console.error("Failed to stop node", e);
    }
  }, [setStatus]);

  const releaseLock = useCallback(async () => {
    try {
      await invoke("force_release_lock");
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
