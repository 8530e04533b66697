import { describe, expect, it } from "vitest";
import { depositSeen, needsActivation } from "./funding";

describe("funding", () => {
  it.each([
    [0.0005, false, true],
    [0.0005, true, false],
    [0.001, false, false],
    [0, false, true],
    [1, false, false],
  ])("needsActivation(sol %s, token account %s) = %s", (sol, tokenAccountExists, expected) => {
    expect(needsActivation({ sol, tokenAccountExists })).toBe(expected);
  });

  it.each([
    [0.001, false],
    [0.0011, true],
    [0, false],
    [0.05, true],
  ])("depositSeen(%s) = %s", (sol, seen) => {
    expect(depositSeen(sol)).toBe(seen);
  });
});
