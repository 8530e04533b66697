// Pure parts of the Wallet and Stake panels.

import { decimalText, parseAmount } from "./format";

const PRIVATE_KEY = /__PRIVATE_KEY__\s+([1-9A-HJ-NP-Za-km-z]+)/;

/** The base58 key that "export-key" prints after its marker, if any. */
export function privateKeyFrom(output: string): string | null {
  return PRIVATE_KEY.exec(output)?.[1] ?? null;
}

/** A balance as a usable limit: 0 when none or not finite. */
export function limitOf(x: number | null | undefined): number {
  return typeof x === "number" && Number.isFinite(x) ? x : 0;
}

export interface SliderRange {
  max: number;
  step: number;
  disabled: boolean;
}

/** Slider over 0..limit (0..1 while there is nothing), a thousandth per step but at least `minStep`. */
export function sliderRange(limit: number, minStep: number): SliderRange {
  const empty = !(limit > 0);
  return { max: empty ? 1 : limit, step: Math.max(limit / 1000, minStep), disabled: empty };
}

/**
 * Withdraw amount field: the new amount text, or null to refuse the input
 * (the field keeps its value). A number above the balance becomes the
 * balance; any other keeps the text as typed, so "1.0" can grow into "1.05".
 */
export function withdrawInput(text: string, balance: number, decimals: number): string | null {
  if (text.trim() === "") return "";
  const n = parseAmount(text);
  if (n === null || n < 0) return null;
  if (n > balance) return decimalText(Math.max(balance, 0), decimals) ?? "0";
  return text;
}

/**
 * Stake and unstake amount fields: "" and "." stay as typed, a text that is
 * not a number is ignored (null), a negative number becomes "0" and one above
 * the limit becomes the limit.
 */
export function stakeInput(text: string, limit: number, decimals: number): string | null {
  if (text === "" || text === ".") return text;
  const n = parseAmount(text);
  if (n === null) return null;
  if (n < 0) return "0";
  if (n > limit) return decimalText(Math.max(limit, 0), decimals) ?? "0";
  return text;
}

export type StakeAction = "stake" | "unstake";

/**
 * Why a stake or unstake of `amount` is refused, or null. `limitText` is
 * the limit as the panel shows it (the stake's as the Available VYR card).
 */
export function amountRefusal(action: StakeAction, amount: number, limit: number, limitText: string): string | null {
  if (amount === 0) return `Enter an amount to ${action}`;
  if (amount <= limit) return null;
  return action === "stake"
    ? `Cannot stake more than ${limitText} VYR (available balance)`
    : `Cannot unstake more than ${limitText} VYR`;
}

// A confirmation accepts 1 % less movement than asked for, so fees and
// rounding on the chain do not hide a change that happened.
export const CONFIRM_TOLERANCE = 0.99;
export const CONFIRM_POLLS = 15;
export const CONFIRM_INTERVAL_MS = 3000;

/** Whether the staked amount read after the action shows it took effect. */
export function stakeConfirmed(action: StakeAction, prior: number, amount: number, staked: number): boolean {
  return action === "stake"
    ? staked >= prior + CONFIRM_TOLERANCE * amount
    : staked <= prior - CONFIRM_TOLERANCE * amount;
}
