import { describe, expect, it } from "vitest";
import { cliAmount, decimalText, formatAmount, formatBalance, formatCompact, formatGb } from "./format";

describe("formatCompact", () => {
  it.each([
    [1_234_567, "1.23M"],
    [1_000_000, "1.00M"],
    [1_500, "1.5K"],
    [999_999, "1000.0K"],
    [999.999, "1000.00"],
    [12.5, "12.50"],
    [1, "1.00"],
    [0.5, "0.5000"],
    [0.00012, "0.0001"],
    [-3, "-3.0000"],
    [-2_000_000, "-2000000.0000"],
    [0, "0"],
    [Number.NaN, "0"],
    [Number.POSITIVE_INFINITY, "0"],
    [undefined, "0"],
  ])("%s gives %s", (x, want) => {
    expect(formatCompact(x)).toBe(want);
  });
});

describe("formatBalance", () => {
  it.each([
    [123_456.789, "123,457"],
    [100_000, "100,000"],
    [99_999.12345, "99,999.1235"],
    [12.3456789, "12.3457"],
    [1234.5, "1,234.5"],
    [0, "0"],
    [null, "—"],
    [undefined, "—"],
    [Number.NaN, "—"],
  ])("%s gives %s", (x, want) => {
    expect(formatBalance(x, "en-US")).toBe(want);
  });

  it("groups digits the locale's way", () => {
    expect(formatBalance(1234.5, "de-DE")).toBe("1.234,5");
  });
});

describe("formatAmount", () => {
  it.each([
    [123_456.789, "123,456.789"],
    [0.123456, "0.1235"],
    [null, "—"],
  ])("%s gives %s", (x, want) => {
    expect(formatAmount(x, "en-US")).toBe(want);
  });
});

describe("formatGb", () => {
  it.each([
    [15.99, "16 GB"],
    [31.3, "31.3 GB"],
    [1536, "1,536 GB"],
    [0, "0 GB"],
    [null, "—"],
    [undefined, "—"],
  ])("%s gives %s", (x, want) => {
    expect(formatGb(x, "en-US")).toBe(want);
  });
});

describe("decimalText", () => {
  it.each([
    [1e-7, 9, "0.0000001"],
    [0.1 + 0.2, 9, "0.3"],
    [1.5, 9, "1.5"],
    [2, 9, "2"],
    [0, 9, "0"],
    [1e21, 9, "1000000000000000000000"],
    [1.23e-10, 9, "0"],
    [0.1234567899, 9, "0.123456789"],
    [1.9999999999, 9, "1.999999999"],
    [123.456, 2, "123.45"],
    [5e-324, 9, "0"],
    [12345678.123456789, 9, "12345678.12345679"],
  ])("%s to %i places gives %s", (x, decimals, want) => {
    expect(decimalText(x, decimals)).toBe(want);
  });

  it.each([[-1], [Number.NaN], [Number.POSITIVE_INFINITY]])("refuses %s", (x) => {
    expect(decimalText(x, 9)).toBeNull();
  });

  it("never rounds up past the amount", () => {
    for (const x of [0.3, 1.9999999999, 2 / 3, 1e-9 * 7, 1234.5678901234]) {
      expect(Number(decimalText(x, 9))).toBeLessThanOrEqual(x);
    }
  });
});

describe("cliAmount", () => {
  it.each([
    ["1e-7", { value: 1e-7, text: "0.0000001" }],
    ["0.30000000000000004", { value: 0.3, text: "0.3" }],
    ["10", { value: 10, text: "10" }],
    [" 2.5 ", { value: 2.5, text: "2.5" }],
    ["0.0000000001", { value: 0, text: "0" }],
    ["", { value: 0, text: "0" }],
    [".", { value: 0, text: "0" }],
    ["abc", { value: 0, text: "0" }],
  ])("%j gives %j", (typed, want) => {
    expect(cliAmount(typed, 9)).toEqual(want);
  });
});
