import type { PythonInstallProgress } from "../native/types";

export const PHASE_LABELS: Readonly<Record<string, string>> = {
  venv: "Creating Python venv",
  torch: "Installing PyTorch",
  "lora-stack": "Installing LoRA training stack",
  "cuda-probe": "Probing CUDA",
  bitsandbytes: "Installing bitsandbytes (DiLoCo full-mode)",
  docking: "Installing AutoDock Vina + Open Babel (docking)",
  complete: "Complete",
  skipped: "Python environment ready",
};

export function phaseLabel(phase: string): string {
  return Object.hasOwn(PHASE_LABELS, phase) ? PHASE_LABELS[phase]! : phase;
}

export interface PythonState {
  entries: readonly PythonInstallProgress[];
  /** Status of the step's final record, or "error" when the step's call failed; null while it runs. */
  terminal: string | null;
}

export const INITIAL_PYTHON: PythonState = { entries: [], terminal: null };

/** One entry per phase, in the order of first arrival; a repeated phase replaces its entry in place. */
export function upsertPythonEntry(
  entries: readonly PythonInstallProgress[],
  p: PythonInstallProgress,
): readonly PythonInstallProgress[] {
  const i = entries.findIndex((e) => e.phase === p.phase);
  if (i < 0) return [...entries, p];
  const next = entries.slice();
  next[i] = p;
  return next;
}

/** A "python-install-progress" payload: "complete" and "skipped" end the step and are not listed. */
export function applyPythonProgress(state: PythonState, p: PythonInstallProgress): PythonState {
  if (p.phase === "complete" || p.phase === "skipped") return { ...state, terminal: p.status };
  return { ...state, entries: upsertPythonEntry(state.entries, p) };
}

/** The step's call failed: listed as a failed "complete" entry, and the step ends in "error". */
export function applyPythonFailure(state: PythonState, text: string): PythonState {
  return { entries: upsertPythonEntry(state.entries, { phase: "complete", status: "error", message: text }), terminal: "error" };
}
