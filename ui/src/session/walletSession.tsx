// The unlocked wallet. The pass phrase of the unlock or creation screen is handed to a
// `WalletKeeper` once and held there alone: the frame starts and stops the node through it and the
// panels run wallet commands through it, and no one can read the pass phrase back.
import { createContext, useContext, useMemo, useSyncExternalStore, type ReactNode } from "react";
import { commands } from "../native/commands";
import type { CommandResult, NodeStatus } from "../native/types";

/** The unlocked wallet as the panels see it. */
export interface WalletSession {
  /** True while a pass phrase from the unlock or creation screen is held. */
  unlocked: boolean;
  /** One allowlisted single command of the command-line program, given the held pass phrase. */
  runWalletCommand: (command: string, args: readonly string[]) => Promise<CommandResult>;
}

export const NO_PASS_PHRASE = "no pass phrase is held";

export class WalletKeeper {
  // A private field: nothing outside this class reaches it, by property, key list or serialisation.
  #passPhrase: string | null = null;
  readonly #listeners = new Set<() => void>();

  /** Takes the pass phrase of the unlock or creation screen; it stays until the page reloads. */
  hold(passPhrase: string): void {
    this.#passPhrase = passPhrase;
    for (const l of [...this.#listeners]) l();
  }

  get unlocked(): boolean {
    return Boolean(this.#passPhrase);
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  };

  readonly runWalletCommand = (command: string, args: readonly string[]): Promise<CommandResult> =>
    commands.run_command({ command, args: [...args], password: this.#passPhrase });

  /** `start_node` with the held pass phrase; rejects without one, and then nothing is sent. */
  readonly startNode = async (): Promise<NodeStatus> => {
    const password = this.#passPhrase;
    if (password == null) throw new Error(NO_PASS_PHRASE);
    return commands.start_node({ password });
  };

  readonly stopNode = (): Promise<true> => commands.stop_node();
}

const WalletSessionContext = createContext<WalletSession>({ unlocked: false, runWalletCommand: new WalletKeeper().runWalletCommand });

/** Whether `keeper` holds a pass phrase; re-renders the caller when that changes. */
export function useUnlocked(keeper: WalletKeeper): boolean {
  return useSyncExternalStore(keeper.subscribe, () => keeper.unlocked);
}

export function WalletSessionProvider({ keeper, children }: { keeper: WalletKeeper; children: ReactNode }) {
  const unlocked = useUnlocked(keeper);
  const session = useMemo(() => ({ unlocked, runWalletCommand: keeper.runWalletCommand }), [unlocked, keeper]);
  return <WalletSessionContext.Provider value={session}>{children}</WalletSessionContext.Provider>;
}

export function useWalletSession(): WalletSession {
  return useContext(WalletSessionContext);
}
