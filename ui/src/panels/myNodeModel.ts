// Pure parts of the My Node and System panels.

import { formatCompact } from "./format";

export interface RewardGroup {
  order: number;
  label: string;
  colour: string;
  keys: readonly string[];
}

export const REWARD_GROUPS: readonly RewardGroup[] = [
  { order: 1, label: "Research Wins", colour: "text-amber-400", keys: ["research"] },
  { order: 2, label: "Training Rewards", colour: "text-cyan-400", keys: ["training", "diloco", "lora", "docking"] },
  { order: 3, label: "Inference Rewards", colour: "text-purple-400", keys: ["cpu_inference", "gpu_inference"] },
  { order: 4, label: "Peer Review", colour: "text-violet-400", keys: ["evaluation"] },
  { order: 5, label: "Work Orders", colour: "text-blue-400", keys: ["work_order"] },
];

export const EXCLUDED_REWARD_KEYS: readonly string[] = ["staking", "referral"];

export const OTHER_REWARD_COLOUR = "text-slate-400";

const GROUPED_KEYS = new Set(REWARD_GROUPS.flatMap((g) => g.keys));

const TIER_SUB_LABELS = ["Free", "T1", "T2", "T3", "T4", "T5"];

/** Sub-label of the tier counter; empty outside tiers 0 to 5. */
export function tierSubLabel(tier: number): string {
  return Number.isInteger(tier) ? (TIER_SUB_LABELS[tier] ?? "") : "";
}

const TIER_LABELS = [
  "CPU-Only",
  "Tier 1 · 8GB GPU",
  "Tier 2 · 16GB GPU",
  "Tier 3 · 24GB GPU",
  "Tier 4 · 32GB GPU",
  "Tier 5 · 80GB GPU",
];

/** The System panel's name of a recommended tier. */
export function tierLabel(tier: number): string {
  return (Number.isInteger(tier) ? TIER_LABELS[tier] : undefined) ?? `Tier ${tier}`;
}

/** "work_order" gives "Work Order"; empty parts between underscores vanish. */
export function rewardKeyLabel(key: string): string {
  return key
    .split("_")
    .filter((p) => p !== "")
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(" ");
}

/** A reward figure as a finite number, or null when it does not count. */
function rewardValue(v: unknown): number | null {
  let n: number;
  if (typeof v === "number") n = v;
  else if (typeof v === "string" && v.trim() !== "") n = Number(v);
  else return null;
  return Number.isFinite(n) ? n : null;
}

export interface BreakdownRow {
  key: string;
  label: string;
  colour: string;
  total: number;
}

/** Group rows in display order, then one row per other positive key in object order. */
export function breakdownRows(rewards: Readonly<Record<string, unknown>> | null | undefined): BreakdownRow[] {
  if (!rewards) return [];
  const rows: BreakdownRow[] = [];
  for (const group of [...REWARD_GROUPS].sort((a, b) => a.order - b.order)) {
    let total = 0;
    for (const key of group.keys) {
      if (!Object.hasOwn(rewards, key)) continue;
      total += rewardValue(rewards[key]) ?? 0;
    }
    if (total > 0) rows.push({ key: `group:${group.label}`, label: group.label, colour: group.colour, total });
  }
  for (const [key, raw] of Object.entries(rewards)) {
    if (GROUPED_KEYS.has(key) || EXCLUDED_REWARD_KEYS.includes(key)) continue;
    const value = rewardValue(raw);
    if (value === null || value <= 0) continue;
    rows.push({ key: `other:${key}`, label: rewardKeyLabel(key), colour: OTHER_REWARD_COLOUR, total: value });
  }
  return rows;
}

export function breakdownAmount(total: number): string {
  return `${formatCompact(total)} VYR`;
}

export type HealthStatus = "good" | "warn" | "bad";

/** Good at 0, bad from `badFrom`, warn in between (fractions included). */
export function healthStatus(figure: number | null | undefined, badFrom: number): HealthStatus {
  const f = typeof figure === "number" ? figure : 0;
  if (f === 0) return "good";
  if (f >= badFrom) return "bad";
  return "warn";
}

export const HEALTH_TILES = [
  { key: "canaryStrikes", label: "Canary Tests", suffix: "/3 strikes", badFrom: 3 },
  { key: "anomalyWarnings", label: "Anomaly Detection", suffix: "/3 warnings", badFrom: 3 },
  { key: "attestationFailures", label: "Binary Attestation", suffix: " failures", badFrom: 5 },
] as const;

const CLAIM_SIGNATURE = /__VAULT_CLAIM_OK__\s+(\S+)/;

/** The transaction signature a successful vault claim prints, if any. */
export function claimSignature(output: string): string | null {
  return CLAIM_SIGNATURE.exec(output)?.[1] ?? null;
}

/** "first 12…last 8" of a signature. */
export function shortSignature(sig: string): string {
  return `${sig.slice(0, 12)}…${sig.slice(-8)}`;
}

/** The first non-empty of the texts, else the fallback. */
export function firstText(fallback: string, ...texts: Array<string | null | undefined>): string {
  for (const t of texts) if (t) return t;
  return fallback;
}
