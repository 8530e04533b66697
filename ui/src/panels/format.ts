// Number formats shared by the panels. Locale-dependent ones take an optional
// locale so tests can pin it; the page passes none and gets the user's default.

export const NONE_TEXT = "—";

/** Short figure for reward totals: "1.23M", "1.5K", "12.50", "0.0001". */
export function formatCompact(x: number | null | undefined): string {
  if (typeof x !== "number" || !Number.isFinite(x) || x === 0) return "0";
  if (x >= 1_000_000) return `${(x / 1_000_000).toFixed(2)}M`;
  if (x >= 1_000) return `${(x / 1_000).toFixed(1)}K`;
  if (x >= 1) return x.toFixed(2);
  return x.toFixed(4);
}

/** Digit-grouped number with at most `maxDecimals` decimals. */
export function formatGrouped(x: number, maxDecimals: number, locale?: string): string {
  return x.toLocaleString(locale, { maximumFractionDigits: maxDecimals });
}

/** Token balance: whole numbers from 100,000 up, else at most 4 decimals. */
export function formatBalance(x: number | null | undefined, locale?: string): string {
  if (typeof x !== "number" || !Number.isFinite(x)) return NONE_TEXT;
  return formatGrouped(x, x >= 100_000 ? 0 : 4, locale);
}

/** Amount with at most 4 decimals at any size (Stake panel figures). */
export function formatAmount(x: number | null | undefined, locale?: string): string {
  if (typeof x !== "number" || !Number.isFinite(x)) return NONE_TEXT;
  return formatGrouped(x, 4, locale);
}

/** Size in gigabytes with at most 1 decimal: 15.99 gives "16 GB". */
export function formatGb(x: number | null | undefined, locale?: string): string {
  if (x === null || x === undefined) return NONE_TEXT;
  return `${formatGrouped(x, 1, locale)} GB`;
}

// Decimal places of each token's smallest unit; an amount handed to the
// command-line program never carries more.
export const TOKEN_DECIMALS = { sol: 9, vyr: 9 } as const;
export type Token = keyof typeof TOKEN_DECIMALS;

/**
 * Plain decimal text of a non-negative amount, cut (never rounded up) to
 * `decimals` places, without exponent or trailing zeros: 1e-7 gives
 * "0.0000001", 0.1 + 0.2 gives "0.3". Not finite or negative: null.
 */
export function decimalText(x: number, decimals: number): string | null {
  if (!Number.isFinite(x) || x < 0) return null;
  // The shortest text that reads back as x is the value the user meant;
  // cutting its digits never produces an amount above x.
  const [mantissa = "0", expPart] = String(x).split("e");
  const exp = expPart === undefined ? 0 : Number(expPart);
  const [intPart = "0", fracPart = ""] = mantissa.split(".");
  let digits = intPart + fracPart;
  let point = intPart.length + exp;
  if (point < 0) {
    digits = "0".repeat(-point) + digits;
    point = 0;
  } else if (point > digits.length) {
    digits = digits + "0".repeat(point - digits.length);
  }
  const whole = digits.slice(0, point).replace(/^0+(?=\d)/, "") || "0";
  const frac = digits.slice(point, point + decimals).replace(/0+$/, "");
  return frac ? `${whole}.${frac}` : whole;
}

/** Reads a typed amount; null unless it is a finite number. */
export function parseAmount(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/**
 * The amount a typed text stands for once cut to the token's decimals, and
 * the text that goes to the command-line program. Zero when the text is empty
 * or unreadable.
 */
export function cliAmount(text: string, decimals: number): { value: number; text: string } {
  const n = parseAmount(text);
  const cut = n === null ? null : decimalText(n, decimals);
  if (cut === null) return { value: 0, text: "0" };
  return { value: Number(cut), text: cut };
}
