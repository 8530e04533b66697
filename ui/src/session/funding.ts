// When a wallet counts as funded: the shell after unlocking, the activation screen while it waits.
import type { ChainInfo } from "../native/types";

/** After unlocking: an empty wallet without its token account still has to be activated. */
export function needsActivation(info: Pick<ChainInfo, "sol" | "tokenAccountExists">): boolean {
  return info.sol < 0.001 && !info.tokenAccountExists;
}

/** On the activation screen: a deposit is seen once the balance passes 0.001 SOL. */
export function depositSeen(sol: number): boolean {
  return sol > 0.001;
}
