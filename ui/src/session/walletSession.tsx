// The unlocked wallet as the panels see it: they may run a wallet command with the held pass
// phrase, but never read it.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { invoke } from "../native/bridge";
import type { CommandResult } from "../native/types";

export interface WalletSession {
  /** True while a pass phrase from the unlock or creation screen is held. */
  unlocked: boolean;
  /** One allowlisted single command of the command-line program, given the held pass phrase. */
  runWalletCommand: (command: string, args: readonly string[]) => Promise<CommandResult>;
}

function sessionFor(passPhrase: string | null): WalletSession {
  return {
    unlocked: Boolean(passPhrase),
    runWalletCommand: (command, args) => invoke<CommandResult>("run_command", { command, args: [...args], password: passPhrase }),
  };
}

const WalletSessionContext = createContext<WalletSession>(sessionFor(null));

export function WalletSessionProvider({ passPhrase, children }: { passPhrase: string | null; children: ReactNode }) {
  const session = useMemo(() => sessionFor(passPhrase), [passPhrase]);
  return <WalletSessionContext.Provider value={session}>{children}</WalletSessionContext.Provider>;
}

export function useWalletSession(): WalletSession {
  return useContext(WalletSessionContext);
}
