// Records for the panel tests.
import type { ChainInfo, CommandResult, NodeStatus } from "../native/types";
import { EMPTY_STATUS } from "../native/types";

export function chain(over: Partial<ChainInfo> = {}): ChainInfo {
  return {
    wallet: "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU",
    sol: 1.5,
    vyr: 250,
    staked: 100,
    rewardsPending: 0,
    stakeAccountExists: true,
    stakeLockedUntil: 0,
    tokenAccountExists: true,
    coordinatorReachable: true,
    vaultClaimableVyr: 0,
    rewardsByType: {},
    presencePoints: 0,
    totalWins: 0,
    totalSubmissions: 0,
    unclaimedVyr: 0,
    totalClaimedVyr: 0,
    canaryStrikes: 0,
    anomalyWarnings: 0,
    attestationFailures: 0,
    tier: 1,
    nodeName: "alpha-node",
    ...over,
  };
}

export function status(over: Partial<NodeStatus> = {}): NodeStatus {
  return { ...EMPTY_STATUS, ...over };
}

export function ok(output = ""): CommandResult {
  return { success: true, output, error: null };
}

export function failed(error: string | null, output = ""): CommandResult {
  return { success: false, output, error };
}

/** A `run_command` handler answering by subcommand. */
export function bySubcommand(answers: Record<string, (args: string[]) => unknown>) {
  return (a: Record<string, unknown>) => {
    const sub = String(a.command);
    const answer = answers[sub];
    if (!answer) throw new Error(`Command \`${sub}\` is not in the allowlist. Refusing to invoke.`);
    return answer(a.args as string[]);
  };
}
