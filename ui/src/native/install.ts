// The one way the page runs the installation, so the update overlay learns when a run starts and
// ends (a failed run sends no final "install-progress" event).
import { commands } from "./commands";

export type InstallRunEvent = "started" | "ended";
type Listener = (event: InstallRunEvent) => void;
const listeners = new Set<Listener>();

function notify(event: InstallRunEvent): void {
  for (const l of [...listeners]) l(event);
}

export function onInstallRun(listener: Listener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** Calls `install_corvantis_node`; rejects with the command's error. */
export async function installNode(): Promise<void> {
  notify("started");
  try {
    await commands.install_corvantis_node();
  } finally {
    notify("ended");
  }
}
