/// <reference types="node" />
// The page's call module against the native side's own table, as `print_page_contract` writes it.
// CTest's `page_contract` runs this file with CNUI_NATIVE_CONTRACT set; a plain `npm test` has no
// native build to compare with and skips it.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { EVENTS, MAX_LOG_LINES, commandTable } from "./commands";

const path = process.env.CNUI_NATIVE_CONTRACT;

describe.skipIf(!path)("the page's call module and the native table", () => {
  const native = path ? (JSON.parse(readFileSync(path, "utf8")) as { commands: unknown; events: unknown; pageLogLines: unknown }) : null;

  it("name the same commands in the same order, with the same argument keys and kinds", () => {
    expect(commandTable()).toEqual(native?.commands);
  });

  it("name the same events", () => {
    expect(Object.values(EVENTS)).toEqual(native?.events);
  });

  it("keep the same number of log lines", () => {
    expect(MAX_LOG_LINES).toBe(native?.pageLogLines);
  });
});
