import type { AppPhase } from "../native/types";

/** What moves the page from one view to the next. */
export type PhaseEvent =
  | { type: "boot" }
  /** `wallet_exists` answered. */
  | { type: "wallet-checked"; exists: boolean }
  /** `wallet_exists` failed: the answer is unknown, so neither wallet screen may show. */
  | { type: "wallet-check-failed" }
  /** "Dismiss" in the installation failure box. */
  | { type: "dismiss" }
  | { type: "unlocked" }
  /** The background check after unlocking found no SOL and no token account. */
  | { type: "needs-activation" }
  | { type: "created" }
  | { type: "activated" }
  /** A start failed with "ERR_CLI_MISSING": the installer view comes back for the reinstall. */
  | { type: "cli-missing" }
  /** The reinstall and the second start succeeded. */
  | { type: "reinstalled" };

/**
 * The phase that `event` leads to from `from`, or null when the event has no meaning there (a late
 * answer for a view the page already left changes nothing).
 */
export function transition(from: AppPhase, event: PhaseEvent): AppPhase | null {
  switch (event.type) {
    case "boot":
      return from === "checking" ? "installing-node" : null;
    case "wallet-checked":
      return from === "installing-node" || from === "checking" ? (event.exists ? "needs-unlock" : "needs-create") : null;
    case "wallet-check-failed":
      return from === "installing-node" || from === "checking" ? "checking" : null;
    case "dismiss":
      return from === "installing-node" ? "checking" : null;
    case "unlocked":
      return from === "needs-unlock" ? "unlocked" : null;
    case "needs-activation":
      return from === "unlocked" ? "needs-activation" : null;
    case "created":
      return from === "needs-create" ? "needs-activation" : null;
    case "activated":
      return from === "needs-activation" ? "unlocked" : null;
    case "cli-missing":
      return from === "unlocked" ? "installing-node" : null;
    case "reinstalled":
      return from === "installing-node" ? "unlocked" : null;
  }
}

/** Applies `event`, keeping the phase when the event does not apply. */
export function step(from: AppPhase, event: PhaseEvent): AppPhase {
  return transition(from, event) ?? from;
}
