import { describe, expect, it } from "vitest";
import {
  breakdownAmount,
  breakdownRows,
  claimSignature,
  healthStatus,
  rewardKeyLabel,
  shortSignature,
  tierLabel,
  tierSubLabel,
} from "./myNodeModel";

describe("rewardKeyLabel", () => {
  it.each([
    ["work_order", "Work Order"],
    ["research", "Research"],
    ["cpu_inference", "Cpu Inference"],
    ["__double__under_", "Double Under"],
    ["already_Upper_mIxed", "Already Upper MIxed"],
    ["", ""],
    ["_", ""],
    ["über_größe", "Über Größe"],
  ])("%j gives %j", (key, want) => {
    expect(rewardKeyLabel(key)).toBe(want);
  });
});

describe("breakdownRows", () => {
  const view = (rewards: Record<string, unknown> | null) =>
    breakdownRows(rewards).map((r) => [r.label, breakdownAmount(r.total), r.colour]);

  it("shows the groups in order, then other kinds, never staking or referral", () => {
    expect(
      view({ research: 12.5, training: 3, diloco: 0.25, staking: 4, referral: 1, bonus_round: 0.5 }),
    ).toEqual([
      ["Research Wins", "12.50 VYR", "text-amber-400"],
      ["Training Rewards", "3.25 VYR", "text-cyan-400"],
      ["Bonus Round", "0.5000 VYR", "text-slate-400"],
    ]);
  });

  it("orders groups by their order, whatever the object's key order", () => {
    expect(view({ work_order: 1, evaluation: 2, gpu_inference: 3, lora: 4, research: 5 }).map((r) => r[0])).toEqual([
      "Research Wins",
      "Training Rewards",
      "Inference Rewards",
      "Peer Review",
      "Work Orders",
    ]);
  });

  it("keeps the object's order for kinds outside the groups", () => {
    expect(view({ zeta: 1, alpha: 2 }).map((r) => r[0])).toEqual(["Zeta", "Alpha"]);
  });

  it.each<[string, Record<string, unknown>, string[][]]>([
    ["a group of zeros", { training: 0, diloco: 0 }, []],
    ["a group with absent and null keys", { lora: null, docking: undefined }, []],
    ["an other kind of 0", { bonus: 0 }, []],
    ["a negative other kind", { bonus: -1 }, []],
    ["a numeric text in a group", { research: "2.5", training: "x" }, [["Research Wins", "2.50 VYR", "text-amber-400"]]],
    ["an infinite value", { research: Number.POSITIVE_INFINITY, bonus: Number.NaN }, []],
    ["a group summing above 0", { cpu_inference: 2, gpu_inference: -1 }, [["Inference Rewards", "1.00 VYR", "text-purple-400"]]],
    ["a key of the prototype", { constructor: 3 }, [["Constructor", "3.00 VYR", "text-slate-400"]]],
  ])("%s", (_name, rewards, want) => {
    expect(view(rewards)).toEqual(want);
  });

  it("has no rows without rewards", () => {
    expect(breakdownRows(null)).toEqual([]);
    expect(breakdownRows({})).toEqual([]);
  });
});

describe("healthStatus", () => {
  it.each([
    [0, 3, "good"],
    [undefined, 3, "good"],
    [2, 3, "warn"],
    [3, 3, "bad"],
    [0.5, 3, "warn"],
    [4, 5, "warn"],
    [5, 5, "bad"],
    [7, 5, "bad"],
  ] as const)("%s with bad from %s is %s", (f, badFrom, want) => {
    expect(healthStatus(f, badFrom)).toBe(want);
  });
});

describe("tier labels", () => {
  it.each([
    [0, "Free", "CPU-Only"],
    [1, "T1", "Tier 1 · 8GB GPU"],
    [2, "T2", "Tier 2 · 16GB GPU"],
    [3, "T3", "Tier 3 · 24GB GPU"],
    [4, "T4", "Tier 4 · 32GB GPU"],
    [5, "T5", "Tier 5 · 80GB GPU"],
    [7, "", "Tier 7"],
    [-1, "", "Tier -1"],
  ])("tier %i: sub-label %j, System label %j", (tier, sub, label) => {
    expect(tierSubLabel(tier)).toBe(sub);
    expect(tierLabel(tier)).toBe(label);
  });
});

describe("claimSignature", () => {
  const sig = "5".repeat(4) + "A".repeat(80) + "zzzz";
  it.each([
    [`done\n__VAULT_CLAIM_OK__ ${sig}\n`, sig],
    [`__VAULT_CLAIM_OK__\t\n  ${sig} trailing`, sig],
    ["__VAULT_CLAIM_OK__ first\n__VAULT_CLAIM_OK__ second", "first"],
    ["__VAULT_CLAIM_OK__", null],
    ["__VAULT_CLAIM_OK__x", null],
    ["claimed without marker", null],
  ])("%j gives %j", (output, want) => {
    expect(claimSignature(output)).toBe(want);
  });

  it("shortens an 88-character signature to its first 12 and last 8", () => {
    expect(sig).toHaveLength(88);
    expect(shortSignature(sig)).toBe("5555AAAAAAAA…AAAAzzzz");
  });
});
