import { useCallback, useId, useState } from "react";
import { ArrowUpRight, Eye, EyeOff, Wallet } from "lucide-react";
import { errorText } from "../native/bridge";
import { Button, CopyButton, PageHeader, StatCard, TextField, useBusy, useCopied } from "../widgets";
import { cx } from "../widgets/cx";
import { IconBadge, IdentityCard, MessageCard, RefreshButton, SectionCard, failureText, useRefresh } from "./common";
import type { PanelProps } from "./contract";
import { useWalletSession } from "../session/walletSession";
import { TOKEN_DECIMALS, cliAmount, decimalText, formatBalance, type Token } from "./format";
import { limitOf, privateKeyFrom, sliderRange, withdrawInput } from "./fundsModel";

export type WalletPanelProps = Pick<PanelProps, "status" | "chainInfo" | "onRefresh">;

const UNIT: Record<Token, string> = { sol: "SOL", vyr: "VYR" };

export const KEY_NOT_FOUND =
  "Could not locate the private key in the CLI output. Make sure the node CLI is the latest build.";

export function WalletPanel({ status, chainInfo, onRefresh }: WalletPanelProps) {
  const { refreshing, refresh } = useRefresh(onRefresh);
  // One busy mark for the withdrawal and the key export.
  const { busy, run } = useBusy<"withdraw" | "export">();
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [destination, setDestination] = useState("");
  const [amount, setAmount] = useState("");
  const [token, setToken] = useState<Token>("sol");
  const [keyRevealed, setKeyRevealed] = useState(false);
  const [exportedKey, setExportedKey] = useState<string | null>(null);
  const { copied, copy } = useCopied(useCallback(() => setError("Could not copy to the clipboard"), []));
  const ids = useId();

  const address = status.wallet;
  const unit = UNIT[token];
  const decimals = TOKEN_DECIMALS[token];
  const tokenBalance = token === "sol" ? status.balance_sol : status.balance_vyr;
  const balance = limitOf(tokenBalance);
  const slider = sliderRange(balance, 0.0001);
  const sent = cliAmount(amount, decimals);
  const exceeds = sent.value > balance;
  const { unlocked: hasPassword, runWalletCommand } = useWalletSession();

  function chooseToken(t: Token) {
    setToken(t);
    setAmount("");
  }

  function onAmountTyped(text: string) {
    const next = withdrawInput(text, balance, decimals);
    if (next !== null) setAmount(next);
  }

  function whileBusy(kind: "withdraw" | "export", work: () => Promise<void>) {
    return run(kind, () => work().catch((e: unknown) => setError(errorText(e))));
  }

  async function withdraw() {
    if (!hasPassword || !destination) {
      setError("Destination address required");
      return;
    }
    await whileBusy("withdraw", async () => {
      setError(null);
      setSuccess(null);
      const args = amount === "" ? [destination] : [sent.text, destination];
      const result = await runWalletCommand(token === "sol" ? "withdraw-sol" : "withdraw-vyr", args);
      if (!result.success) {
        setError(failureText(result, "Withdrawal failed"));
        return;
      }
      setSuccess("Withdrawal submitted. It may take a few seconds to confirm.");
      setDestination("");
      setAmount("");
      void refresh();
    });
  }

  async function exportKey() {
    await whileBusy("export", async () => {
      setError(null);
      // The answer holds the secret key: it is never logged, only matched.
      const result = await runWalletCommand("export-key", []);
      if (!result.success) {
        setError(failureText(result, "Failed to export key"));
        return;
      }
      const key = privateKeyFrom(result.output);
      if (key === null) {
        setError(KEY_NOT_FOUND);
        return;
      }
      setExportedKey(key);
      setKeyRevealed(true);
    });
  }

  function hideKey() {
    setKeyRevealed(false);
    setExportedKey(null);
  }

  const withdrawDisabled = busy !== null || !hasPassword || !destination || exceeds || !(sent.value > 0);

  return (
    <div className="@container space-y-6">
      <PageHeader
        title="Wallet"
        subtitle="Solana Devnet"
        action={<RefreshButton busy={refreshing} onClick={() => void refresh()} />}
      />

      <IdentityCard
        icon={
          <IconBadge tint="bg-cyan-500/15 text-cyan-400">
            <Wallet className="h-5 w-5" aria-hidden="true" />
          </IconBadge>
        }
        title="Wallet"
        tag="Address"
        address={address}
        aside={<CopyButton variant="primary" size="lg" copied={copied} disabled={!address} onClick={() => address && void copy(address)} />}
      />

      <div className="grid grid-cols-1 gap-4 @min-[48rem]:grid-cols-4">
        <StatCard label="SOL Balance" value={formatBalance(status.balance_sol)} symbol="SOL" accent="blue" />
        <StatCard label="VYR Balance" value={formatBalance(status.balance_vyr)} symbol="VYR" accent="purple" />
        <StatCard label="Staked VYR" value={formatBalance(chainInfo?.staked ?? status.staked_vyr)} symbol="VYR" accent="green" />
        <StatCard label="Pending Rewards" value={formatBalance(chainInfo?.rewardsPending)} symbol="VYR" accent="amber" />
      </div>

      <SectionCard icon={<ArrowUpRight className="h-5 w-5 text-orange-400" aria-hidden="true" />} title="Withdraw">
        <div className="space-y-4">
          <div role="group" aria-label="Token" className="inline-flex rounded-lg border border-white/[0.06] bg-[var(--bg-elevated)]/60 p-1">
            {(["sol", "vyr"] as const).map((t) => (
              <button
                key={t}
                type="button"
                aria-pressed={token === t}
                onClick={() => chooseToken(t)}
                className={cx(
                  "rounded-md px-4 py-1.5 text-sm font-medium",
                  token === t
                    ? t === "sol"
                      ? "bg-blue-500/20 text-blue-300"
                      : "bg-violet-500/20 text-violet-300"
                    : "text-slate-400 hover:text-slate-200",
                )}
              >
                {UNIT[t]}
              </button>
            ))}
          </div>

          <TextField
            label="Destination address"
            placeholder="Solana address"
            spellCheck={false}
            autoComplete="off"
            value={destination}
            onChange={(e) => setDestination(e.target.value)}
          />

          <div className="space-y-2">
            <div className="flex items-center justify-between text-xs">
              <label htmlFor={`${ids}-amount`} className="font-medium uppercase tracking-wider text-[var(--text-secondary)]">
                {`Amount (${unit})`}
              </label>
              <span className="text-[var(--text-muted)]">{`Available: ${formatBalance(balance)} ${unit}`}</span>
            </div>
            <input
              type="range"
              aria-label={`Withdraw amount (${unit})`}
              min={0}
              max={slider.max}
              step={slider.step}
              disabled={slider.disabled}
              value={Math.min(sent.value, slider.max)}
              onChange={(e) => setAmount(decimalText(Number(e.target.value), decimals) ?? "")}
              className="w-full accent-orange-400 disabled:opacity-40"
            />
            <div className="flex items-start gap-2">
              <div className="flex-1">
                <TextField
                  id={`${ids}-amount`}
                  type="number"
                  inputMode="decimal"
                  min={0}
                  step="any"
                  placeholder="0.0"
                  value={amount}
                  error={exceeds ? `Exceeds available ${unit}` : undefined}
                  onChange={(e) => onAmountTyped(e.target.value)}
                />
              </div>
              <Button variant="secondary" disabled={!(balance > 0)} onClick={() => setAmount(decimalText(balance, decimals) ?? "")}>
                Max
              </Button>
            </div>
          </div>

          <Button variant="danger" disabled={withdrawDisabled} onClick={() => void withdraw()}>
            {busy === "withdraw" ? "Processing…" : `Withdraw ${unit}`}
          </Button>
        </div>
      </SectionCard>

      <SectionCard icon={<Eye className="h-5 w-5 text-red-400" aria-hidden="true" />} title="Export Private Key">
        <div className="mb-4 rounded-lg border border-red-500/30 bg-red-500/5 p-3 text-sm text-red-300">
          Anyone with this key can move your funds. Never paste it into a website.
        </div>
        <Button variant="danger" disabled={busy !== null || !hasPassword} onClick={() => void exportKey()}>
          {busy === "export" ? "Exporting…" : "Show private key"}
        </Button>
        {keyRevealed && exportedKey !== null && (
          <div className="mt-4 flex items-start gap-2">
            <div
              className="min-w-0 flex-1 select-text break-all rounded-lg border border-white/[0.06] bg-[var(--bg-elevated)]/80 p-3 font-mono text-sm text-[var(--text-primary)]"
              aria-label="Private key"
            >
              {exportedKey}
            </div>
            <Button variant="ghost" aria-label="Hide private key" onClick={hideKey}>
              <EyeOff className="h-4 w-4" aria-hidden="true" />
            </Button>
            <CopyButton variant="ghost" iconOnly aria-label="Copy private key" copied={copied} onClick={() => void copy(exportedKey)} />
          </div>
        )}
      </SectionCard>

      {error !== null && <MessageCard tone="error">{error}</MessageCard>}
      {success !== null && <MessageCard tone="success">{success}</MessageCard>}
    </div>
  );
}
