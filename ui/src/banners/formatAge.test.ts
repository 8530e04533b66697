import { describe, expect, it } from "vitest";
import { formatAge } from "./formatAge";

describe("formatAge", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1m"],
    [61, "1m"],
    [3599, "59m"],
    [3600, "1h"],
    [3660, "1h 1m"],
    [7199, "1h 59m"],
    [7200, "2h"],
    [90061, "25h 1m"],
    [59.9, "59s"],
    [-5, "0s"],
    [Number.NaN, "0s"],
  ])("%s -> %s", (s, text) => {
    expect(formatAge(s)).toBe(text);
  });
});
