import { useEffect, useEffectEvent, useState } from "react";
import { commands } from "../native/commands";
import { depositSeen } from "../session/funding";
import { Card, CopyButton, useCopied } from "../widgets";
import { ScreenFrame } from "./ScreenFrame";

export const ACTIVATION_POLL_MS = 10_000;
export const ACTIVATION_DELAY_MS = 1_200;

export interface ActivationScreenProps {
  walletAddress: string;
  /** Handed over by the shell; the screen has no use for it. */
  password?: string | null;
  onActivated: () => void;
}

const logCopyFailure = (e: unknown) => console.error("Failed to copy:", e);

export function ActivationScreen({ walletAddress, onActivated }: ActivationScreenProps) {
  const [deposited, setDeposited] = useState(false);
  const { copied, copy } = useCopied(logCopyFailure);
  const activated = useEffectEvent(onActivated);

  useEffect(() => {
    let live = true;
    let seen = false;
    let handOff: ReturnType<typeof setTimeout> | undefined;
    const tick = async () => {
      try {
        const info = await commands.fetch_chain_info();
        if (!live || seen || !depositSeen(info.sol)) return;
        seen = true;
        setDeposited(true);
        handOff = setTimeout(() => activated(), ACTIVATION_DELAY_MS);
      } catch (e) {
        console.warn("Activation check failed:", e);
      }
    };
    // First check after one interval, never at once; a tick does not wait for the previous one.
    const id = setInterval(() => void tick(), ACTIVATION_POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
      clearTimeout(handOff);
    };
  }, []);


  return (
    <ScreenFrame title="Activate Your Node" subtitle={deposited ? "Deposit detected — activating…" : "Send SOL to activate your wallet"}>
      <Card padding="md" className="flex flex-col gap-4">
        <div className="flex flex-col gap-1.5">
          <label htmlFor="activation-address" className="text-xs font-medium uppercase tracking-wider text-[var(--text-secondary)]">
            Your Wallet Address
          </label>
          {/* The whole address on its own line: the user sends money to it. */}
          <input
            id="activation-address"
            readOnly
            value={walletAddress}
            className="w-full rounded-lg border border-white/[0.08] bg-[var(--bg-elevated)]/80 px-3 py-2 font-mono text-xs text-[var(--text-primary)]"
          />
          <CopyButton variant="primary" size="lg" className="mt-1 self-start" copied={copied} onClick={() => void copy(walletAddress)} />
        </div>
        <div className="rounded-lg border border-cyan-500/30 bg-cyan-500/10 px-4 py-3">
          <p className="text-sm font-semibold text-cyan-200">Send 0.05 SOL to activate</p>
          <p className="mt-1 text-xs text-cyan-300/80">
            This deposit creates your VYR token account (rent exemption) so your node can receive network rewards.
          </p>
        </div>
        <div role="status" className="flex items-center gap-2 text-sm">
          {deposited ? (
            <>
              <span className="h-2.5 w-2.5 animate-pulse rounded-full bg-emerald-400" aria-hidden="true" />
              <span className="text-emerald-300">Deposit detected</span>
            </>
          ) : (
            <>
              <span className="h-4 w-4 animate-spin rounded-full border-2 border-slate-600 border-t-cyan-400" aria-hidden="true" />
              <span className="text-[var(--text-secondary)]">Waiting for deposit…</span>
            </>
          )}
        </div>
      </Card>
      <p className="text-center text-xs text-[var(--text-muted)]">You can send SOL from an exchange or another wallet.</p>
    </ScreenFrame>
  );
}
