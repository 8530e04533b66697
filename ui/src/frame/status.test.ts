import { describe, expect, it } from "vitest";
import { mergeStatus } from "./status";
import { EMPTY_STATUS, type NodeStatus } from "../native/types";

const known: NodeStatus = { ...EMPTY_STATUS, wallet: "W", tier: 2, balance_sol: 1, balance_vyr: 20, staked_vyr: 5 };

describe("mergeStatus", () => {
  it.each<[string, NodeStatus, NodeStatus, NodeStatus]>([
    ["a native start answer keeps the balances", known, { ...EMPTY_STATUS, running: true, pid: 7 }, { ...known, running: true, pid: 7 }],
    ["values in the answer win", known, { ...EMPTY_STATUS, running: true, pid: 7, tier: 3, balance_sol: 0 }, { ...known, running: true, pid: 7, tier: 3, balance_sol: 0 }],
    ["running and pid always come from the answer", { ...known, running: true, pid: 7 }, { ...EMPTY_STATUS }, { ...known, running: false, pid: null }],
  ])("%s", (_name, prev, next, expected) => {
    expect(mergeStatus(prev, next)).toEqual(expected);
  });
});
