import { describe, expect, it } from "vitest";
import { amountRefusal, privateKeyFrom, sliderRange, stakeConfirmed, stakeInput, withdrawInput } from "./fundsModel";

describe("stakeConfirmed", () => {
  it.each([
    ["stake", 100, 10, 109.95, true],
    ["stake", 100, 10, 109.85, false],
    ["stake", 100, 10, 110, true],
    ["stake", 100, 10, 100, false],
    ["stake", 0, 0.1, 0.099, true],
    ["unstake", 100, 10, 90.05, true],
    ["unstake", 100, 10, 90.15, false],
    ["unstake", 100, 10, 90, true],
    ["unstake", 100, 10, 100, false],
  ] as const)("%s from %d by %d: %d confirms: %s", (action, prior, amount, staked, want) => {
    expect(stakeConfirmed(action, prior, amount, staked)).toBe(want);
  });
});

describe("privateKeyFrom", () => {
  const key = "4wBqpZM9xaSheZzJSMawUHDgZ7miWfSsxmfVF5jJpYP6v8d1r2s3t4u5v6w7x8y9zABCDEFGHJKLMNPQRSTUVWXYZ";
  it.each([
    [`Exporting…\n__PRIVATE_KEY__ ${key}\nKeep it safe.`, key],
    [`__PRIVATE_KEY__\n\t${key}`, key],
    // The match stops at the first character outside base58 (0, O, I, l).
    ["__PRIVATE_KEY__ abc0def", "abc"],
    ["__PRIVATE_KEY__ Oabc", null],
    ["__PRIVATE_KEY__", null],
    ["no key here", null],
  ])("%j gives %j", (output, want) => {
    expect(privateKeyFrom(output)).toBe(want);
  });
});

describe("withdrawInput", () => {
  it.each([
    ["5", 2, "2"],
    ["-1", 2, null],
    ["abc", 2, null],
    ["Infinity", 2, null],
    ["", 2, ""],
    ["1.0", 2, "1.0"],
    ["1.05", 2, "1.05"],
    ["0.30000000000000004", 1, "0.30000000000000004"],
    ["3", 0.1 + 0.2, "0.3"],
    ["1", 0, "0"],
  ])("%j with balance %d gives %j", (typed, balance, want) => {
    expect(withdrawInput(typed, balance, 9)).toBe(want);
  });
});

describe("stakeInput", () => {
  it.each([
    ["", 10, ""],
    [".", 10, "."],
    ["abc", 10, null],
    ["-5", 10, "0"],
    ["15", 10, "10"],
    ["7.50", 10, "7.50"],
    ["1e-7", 10, "1e-7"],
    ["5", 0, "0"],
  ])("%j with limit %d gives %j", (typed, limit, want) => {
    expect(stakeInput(typed, limit, 9)).toBe(want);
  });
});

describe("sliderRange", () => {
  it.each([
    [0, 0.0001, { max: 1, step: 0.0001, disabled: true }],
    [-2, 0.01, { max: 1, step: 0.01, disabled: true }],
    [50, 0.0001, { max: 50, step: 0.05, disabled: false }],
    [0.05, 0.0001, { max: 0.05, step: 0.0001, disabled: false }],
    [5, 0.01, { max: 5, step: 0.01, disabled: false }],
  ])("limit %d, least step %d", (limit, minStep, want) => {
    expect(sliderRange(limit, minStep)).toEqual(want);
  });
});

describe("amountRefusal", () => {
  it.each([
    ["stake", 0, 50, "50", "Enter an amount to stake"],
    ["unstake", 0, 50, "50", "Enter an amount to unstake"],
    ["stake", 50, 50, "50", null],
    ["stake", 51, 50, "50", "Cannot stake more than 50 VYR (available balance)"],
    ["stake", 1, 0, "—", "Cannot stake more than — VYR (available balance)"],
    ["unstake", 101, 100, "100", "Cannot unstake more than 100 VYR"],
  ] as const)("%s %d against %d (%s): %j", (action, amount, limit, text, want) => {
    expect(amountRefusal(action, amount, limit, text)).toBe(want);
  });
});
