import type { PythonInstallProgress } from "../native/types";
import { PythonSetupPanel } from "./PythonSetupPanel";
import { Button, CentredView, useRevealed } from "../widgets";

export interface InstallScreenProps {
  message: string;
  error: string | null;
  phases: readonly PythonInstallProgress[];
  terminal: string | null;
  onDismiss: () => void;
}

export function InstallScreen({ message, error, phases, terminal, onDismiss }: InstallScreenProps) {
  return (
    <CentredView className="bg-[var(--bg-primary)]">
      <main className="mx-auto flex w-full max-w-md flex-col items-center gap-4 text-center">
        <div className="h-12 w-12 animate-spin rounded-full border-4 border-slate-700 border-t-emerald-400" aria-hidden="true" />
        <h1 className="text-xl font-bold text-[var(--text-primary)]">Setting up Corvantis node</h1>
        <p role="status" className="text-sm text-[var(--text-secondary)]">
          {message !== "" ? message : "Installing @corvantis-network/node CLI from npm…"}
        </p>
        <PythonSetupPanel phases={phases} terminal={terminal} />
        {error != null && <FailureBox error={error} onDismiss={onDismiss} />}
      </main>
    </CentredView>
  );
}

function FailureBox({ error, onDismiss }: { error: string; onDismiss: () => void }) {
  const ref = useRevealed<HTMLDivElement>();
  return (
    <div ref={ref} role="alert" className="flex w-full flex-col gap-2 rounded-lg border border-red-500/30 bg-red-500/10 px-4 py-3 text-left">
      <div className="text-sm font-semibold text-red-300">Installation failed</div>
      <div className="whitespace-pre-wrap text-xs text-red-200">{error}</div>
      <Button variant="secondary" size="sm" className="self-start" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  );
}
