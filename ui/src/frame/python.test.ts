import { describe, expect, it } from "vitest";
import { INITIAL_PYTHON, applyPythonFailure, applyPythonProgress, phaseLabel, type PythonState } from "./python";
import type { PythonInstallProgress } from "../native/types";

const p = (phase: string, status: string, message = ""): PythonInstallProgress => ({ phase, status, message });

function run(events: PythonInstallProgress[]): PythonState {
  return events.reduce(applyPythonProgress, INITIAL_PYTHON);
}

describe("Python progress upsert", () => {
  it.each<[string, PythonInstallProgress[], PythonInstallProgress[], string | null]>([
    ["first arrival appends", [p("venv", "running")], [p("venv", "running")], null],
    ["order of first arrival", [p("venv", "running"), p("torch", "running")], [p("venv", "running"), p("torch", "running")], null],
    [
      "a repeated phase replaces in place",
      [p("venv", "running"), p("torch", "running"), p("venv", "done", "ok")],
      [p("venv", "done", "ok"), p("torch", "running")],
      null,
    ],
    ["complete ends the step and is not listed", [p("venv", "done"), p("complete", "done", "fin")], [p("venv", "done")], "done"],
    ["skipped ends the step", [p("skipped", "skip")], [], "skip"],
    ["a late line after the end is still listed", [p("complete", "error"), p("docking", "error", "x")], [p("docking", "error", "x")], "error"],
    ["unknown phases are kept as given", [p("weird-phase", "odd")], [p("weird-phase", "odd")], null],
  ])("%s", (_name, events, entries, terminal) => {
    const s = run(events);
    expect(s.entries).toEqual(entries);
    expect(s.terminal).toBe(terminal);
  });

  it("a failed call lists a failed complete entry and ends in error", () => {
    const s = applyPythonFailure(run([p("venv", "running")]), "spawn failed");
    expect(s.entries).toEqual([p("venv", "running"), p("complete", "error", "spawn failed")]);
    expect(s.terminal).toBe("error");
  });

  it.each([
    ["venv", "Creating Python venv"],
    ["bitsandbytes", "Installing bitsandbytes (DiLoCo full-mode)"],
    ["skipped", "Python environment ready"],
    ["gpu-magic", "gpu-magic"],
    ["constructor", "constructor"],
  ])("label of %s", (phase, label) => {
    expect(phaseLabel(phase)).toBe(label);
  });
});
