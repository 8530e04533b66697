import { useEffect, useRef, useState } from "react";
import { EVENTS } from "../native/commands";
import { onInstallRun } from "../native/install";
import type { InstallProgress } from "../native/types";
import { useBridgeEvent } from "../native/useBridgeEvent";
import { CentredView } from "../widgets";

/** Covers the whole window while the network's command-line program is installed or updated. */
export function CliUpdateOverlay() {
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  // A run that ended takes the overlay down even without its final event (a failed run sends none);
  // late events of that run are ignored until the next run starts.
  const halted = useRef(false);

  useBridgeEvent<InstallProgress>(EVENTS.installProgress, (p) => {
    if (!halted.current) setProgress(p);
  });

  useEffect(
    () =>
      onInstallRun((event) => {
        if (event === "ended") {
          halted.current = true;
          setProgress(null);
        } else {
          halted.current = false;
        }
      }),
    [],
  );

  if (!progress || progress.phase === "already-installed" || progress.phase === "complete") return null;
  return (
    <CentredView className="fixed inset-0 z-[1000] bg-black/70 backdrop-blur-sm">
      <div
        role="status"
        aria-labelledby="cli-update-title"
        className="mx-auto flex w-full max-w-sm flex-col items-center gap-4 rounded-xl border border-white/[0.06] bg-[var(--bg-surface)]/90 p-8 text-center"
      >
        <div className="h-10 w-10 animate-spin rounded-full border-4 border-slate-700 border-t-emerald-400" aria-hidden="true" />
        <h2 id="cli-update-title" className="text-lg font-bold text-[var(--text-primary)]">
          Updating node CLI
        </h2>
        <p className="text-sm text-slate-300">{progress.message}</p>
        <p className="text-xs text-[var(--text-muted)]">Do not close the app — this only happens when a new version is available.</p>
      </div>
    </CentredView>
  );
}
