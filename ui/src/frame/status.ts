import type { NodeStatus } from "../native/types";

/**
 * The status record after a start: running and pid from the answer; every other key from the answer
 * when it has a value, else kept.
 */
export function mergeStatus(prev: NodeStatus, next: NodeStatus): NodeStatus {
  const keep = <K extends keyof NodeStatus>(k: K): NodeStatus[K] => next[k] ?? prev[k];
  return {
    running: next.running,
    peer_id: keep("peer_id"),
    tier: keep("tier"),
    wallet: keep("wallet"),
    balance_sol: keep("balance_sol"),
    balance_vyr: keep("balance_vyr"),
    staked_vyr: keep("staked_vyr"),
    pid: next.pid,
  };
}
