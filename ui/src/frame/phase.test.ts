import { describe, expect, it } from "vitest";
import { transition, type PhaseEvent } from "./phase";
import type { AppPhase } from "../native/types";

const PHASES: AppPhase[] = ["checking", "installing-node", "needs-create", "needs-unlock", "needs-activation", "unlocked"];

// Every allowed move; any other (phase, event) pair must leave the phase alone.
const ALLOWED: Array<[AppPhase, PhaseEvent, AppPhase]> = [
  ["checking", { type: "boot" }, "installing-node"],
  ["installing-node", { type: "wallet-checked", exists: true }, "needs-unlock"],
  ["installing-node", { type: "wallet-checked", exists: false }, "needs-create"],
  ["checking", { type: "wallet-checked", exists: true }, "needs-unlock"],
  ["checking", { type: "wallet-checked", exists: false }, "needs-create"],
  ["installing-node", { type: "wallet-check-failed" }, "checking"],
  ["checking", { type: "wallet-check-failed" }, "checking"],
  ["installing-node", { type: "dismiss" }, "checking"],
  ["needs-unlock", { type: "unlocked" }, "unlocked"],
  ["unlocked", { type: "needs-activation" }, "needs-activation"],
  ["needs-create", { type: "created" }, "needs-activation"],
  ["needs-activation", { type: "activated" }, "unlocked"],
  ["unlocked", { type: "cli-missing" }, "installing-node"],
  ["installing-node", { type: "reinstalled" }, "unlocked"],
];

const EVENTS: PhaseEvent[] = [
  { type: "boot" },
  { type: "wallet-checked", exists: true },
  { type: "wallet-checked", exists: false },
  { type: "wallet-check-failed" },
  { type: "dismiss" },
  { type: "unlocked" },
  { type: "needs-activation" },
  { type: "created" },
  { type: "activated" },
  { type: "cli-missing" },
  { type: "reinstalled" },
];

describe("phase machine", () => {
  it.each(ALLOWED)("%s --%j--> %s", (from, event, to) => {
    expect(transition(from, event)).toBe(to);
  });

  it("ignores every other event in every phase", () => {
    for (const from of PHASES)
      for (const event of EVENTS) {
        const allowed = ALLOWED.find(([f, e]) => f === from && JSON.stringify(e) === JSON.stringify(event));
        expect([from, event, transition(from, event)]).toEqual([from, event, allowed ? allowed[2] : null]);
      }
  });
});
