// The framework's self-updater and process control, reached through the same bridge as the commands.
import { invoke } from "./bridge";
import type { UpdateInfo } from "./types";

/** Resolves with the update found, or null when there is none. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  const answer = await invoke<unknown>("plugin:updater|check");
  if (answer == null || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  return {
    version: typeof a.version === "string" ? a.version : null,
    body: typeof a.body === "string" ? a.body : null,
  };
}

export function downloadAndInstall(): Promise<unknown> {
  return invoke("plugin:updater|download_and_install");
}

export function restartApp(): Promise<unknown> {
  return invoke("plugin:process|restart");
}
