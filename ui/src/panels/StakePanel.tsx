import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { Gift, TrendingDown, TrendingUp } from "lucide-react";
import { errorText } from "../native/bridge";
import { Button, PageHeader, StatCard, TextField, useBusy } from "../widgets";
import { MessageCard, RefreshButton, SectionCard, failureText, useRefresh } from "./common";
import type { PanelProps } from "./contract";
import { useWalletSession } from "../session/walletSession";
import { NONE_TEXT, TOKEN_DECIMALS, cliAmount, decimalText, formatAmount, formatBalance } from "./format";
import {
  CONFIRM_INTERVAL_MS,
  amountRefusal,
  CONFIRM_POLLS,
  limitOf,
  sliderRange,
  stakeConfirmed,
  stakeInput,
  type StakeAction,
} from "./fundsModel";

export type StakePanelProps = Pick<PanelProps, "status" | "chainInfo" | "onRefresh">;

const DECIMALS = TOKEN_DECIMALS.vyr;
const LABEL: Record<StakeAction, string> = { stake: "Stake", unstake: "Unstake" };
export const NO_PRIOR_INFO =
  "Submitted on-chain; couldn't read prior balance to confirm — hit Refresh in a moment.";
export const NOT_REFLECTED_INFO = "Submitted on-chain; balance not reflected yet — hit Refresh in a moment.";

/** Waits, or resolves false at once when the signal aborts (the panel left the screen). */
function pause(ms: number, signal: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve(false);
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve(true);
    }, ms);
    function onAbort() {
      clearTimeout(timer);
      resolve(false);
    }
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

export function StakePanel({ status, chainInfo, onRefresh }: StakePanelProps) {
  const { refreshing, refresh } = useRefresh(onRefresh);
  // Staking, unstaking and claiming each have their own busy mark.
  const marks = { stake: useBusy<string>(), unstake: useBusy<string>(), claim: useBusy<string>() };
  const [confirming, setConfirming] = useState(false);
  const confirmingCount = useRef(0);
  const [success, setSuccess] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [stakeText, setStakeText] = useState("0");
  const [unstakeText, setUnstakeText] = useState("0");
  const ids = useId();

  // The panel is on screen until this aborts; the confirmation loop stops with it.
  const onScreen = useRef<AbortController | null>(null);
  useEffect(() => {
    const ctl = new AbortController();
    onScreen.current = ctl;
    return () => ctl.abort();
  }, []);
  const shown = () => onScreen.current !== null && !onScreen.current.signal.aborted;

  const available = limitOf(status.balance_vyr);
  // The available balance reads the same everywhere: as the Available VYR card.
  const availableText = formatBalance(status.balance_vyr);
  const stakedShown = chainInfo ? chainInfo.staked : status.staked_vyr;
  const stakedLimit = limitOf(chainInfo?.staked);
  const pending = chainInfo ? chainInfo.rewardsPending : null;
  const { unlocked: hasPassword, runWalletCommand } = useWalletSession();

  async function confirmedAction(action: StakeAction, text: string) {
    const signal = onScreen.current?.signal;
    if (!hasPassword || !signal) return;
    const label = LABEL[action];
    const amount = cliAmount(text, DECIMALS);
    const priorKnown = typeof chainInfo?.staked === "number";
    const prior = priorKnown ? (chainInfo?.staked ?? 0) : 0;

    let submitted = false;
    const ran = await marks[action].run(action, async () => {
      setError(null);
      setSuccess(null);
      setInfo(null);
      try {
        const result = await runWalletCommand(action, [amount.text]);
        if (result.success) submitted = true;
        else if (shown()) setError(failureText(result, `${label} failed`));
      } catch (e) {
        if (shown()) setError(errorText(e));
      }
    });
    if (!ran || !submitted || !shown()) return;
    if (!priorKnown) {
      setInfo(NO_PRIOR_INFO);
      return;
    }

    confirmingCount.current += 1;
    setConfirming(true);
    try {
      for (let poll = 0; poll < CONFIRM_POLLS; poll++) {
        if (!(await pause(CONFIRM_INTERVAL_MS, signal))) return;
        const fresh = await onRefresh();
        if (signal.aborted) return;
        const staked = fresh?.staked ?? prior;
        if (stakeConfirmed(action, prior, amount.value, staked)) {
          setSuccess(`${label} confirmed — staked is now ${formatAmount(staked)} VYR`);
          return;
        }
      }
      setInfo(NOT_REFLECTED_INFO);
    } finally {
      confirmingCount.current -= 1;
      if (!signal.aborted && confirmingCount.current === 0) setConfirming(false);
    }
  }

  function onStake() {
    const refused = amountRefusal("stake", cliAmount(stakeText, DECIMALS).value, available, availableText);
    if (refused !== null) return setError(refused);
    void confirmedAction("stake", stakeText);
  }

  function onUnstake() {
    const refused = amountRefusal("unstake", cliAmount(unstakeText, DECIMALS).value, stakedLimit, formatAmount(stakedLimit));
    if (refused !== null) return setError(refused);
    void confirmedAction("unstake", unstakeText);
  }

  async function claim() {
    if (!hasPassword) return;
    const label = "Claim rewards";
    await marks.claim.run("claim", async () => {
      setError(null);
      setSuccess(null);
      setInfo(null);
      try {
        const result = await runWalletCommand("claim-rewards", []);
        if (!shown()) return;
        if (result.success) setSuccess(result.output.trim() || `${label} completed successfully`);
        else setError(failureText(result, `${label} failed`));
      } catch (e) {
        if (shown()) setError(errorText(e));
      }
    });
  }

  const sides: AmountSide[] = [
    {
      action: "stake",
      icon: <TrendingUp className="h-5 w-5 text-emerald-400" aria-hidden="true" />,
      title: "Stake VYR",
      text: "Lock your VYR to earn rewards and unlock higher tiers.",
      limitLabel: "Available",
      limit: available,
      limitText: availableText,
      value: stakeText,
      onValue: setStakeText,
      exceedsText: "Exceeds available balance",
      variant: "primary",
    },
    {
      action: "unstake",
      icon: <TrendingDown className="h-5 w-5 text-amber-400" aria-hidden="true" />,
      title: "Unstake VYR",
      text: "Release staked VYR. Capped at your current stake.",
      limitLabel: "Staked",
      limit: stakedLimit,
      limitText: formatAmount(stakedShown),
      value: unstakeText,
      onValue: setUnstakeText,
      exceedsText: "Exceeds staked balance",
      variant: "danger",
    },
  ];

  const actionLabel = (action: StakeAction) =>
    marks[action].busy !== null ? "Processing…" : confirming ? "Confirming on-chain…" : LABEL[action];

  return (
    <div className="@container space-y-6">
      <PageHeader
        title="Stake"
        subtitle="Lock VYR to earn rewards and unlock higher tiers"
        action={<RefreshButton busy={refreshing} onClick={() => void refresh()} />}
      />

      <div className="grid grid-cols-1 gap-4 @min-[48rem]:grid-cols-4">
        <StatCard label="Staked VYR" value={formatAmount(stakedShown)} symbol="VYR" accent="green" />
        <StatCard label="Pending Rewards" value={formatAmount(pending)} symbol="VYR" accent="amber" hint="Claimable now" />
        <StatCard label="Current Tier" value={status.tier === null ? NONE_TEXT : `Tier ${status.tier}`} accent="cyan" />
        <StatCard label="Available VYR" value={availableText} symbol="VYR" accent="purple" />
      </div>

      <div className="grid grid-cols-1 gap-4 @min-[40rem]:grid-cols-2">
        {sides.map((side) => (
          <AmountCard
            key={side.action}
            id={`${ids}-${side.action}`}
            {...side}
            label={actionLabel(side.action)}
            blocked={marks[side.action].busy !== null || confirming || !hasPassword}
            onSubmit={side.action === "stake" ? onStake : onUnstake}
          />
        ))}
      </div>

      <SectionCard icon={<Gift className="h-5 w-5 text-purple-400" aria-hidden="true" />} title="Claim Staking Rewards">
        <p className="mb-4 text-sm text-[var(--text-secondary)]">
          {`Sweep ${formatAmount(pending)} VYR of pending staking rewards to your wallet.`}
        </p>
        <Button
          variant="primary"
          size="lg"
          disabled={marks.claim.busy !== null || confirming || !hasPassword || !(typeof pending === "number" && pending > 0)}
          onClick={() => void claim()}
        >
          {marks.claim.busy !== null ? "Processing…" : "Claim"}
        </Button>
      </SectionCard>

      {info !== null && error === null && <MessageCard tone="info">{info}</MessageCard>}
      {error !== null ? (
        <MessageCard tone="error">{error}</MessageCard>
      ) : (
        success !== null && (
          <MessageCard tone="success">
            <pre className="font-mono whitespace-pre-wrap break-words">{success}</pre>
          </MessageCard>
        )
      )}
    </div>
  );
}

interface AmountSide {
  action: StakeAction;
  icon: ReactNode;
  title: string;
  text: string;
  limitLabel: string;
  /** What the amount may not exceed. */
  limit: number;
  /** The figure shown beside the label (may differ from the limit, or be "—"). */
  limitText: string;
  value: string;
  onValue: (text: string) => void;
  exceedsText: string;
  variant: "primary" | "danger";
}

function AmountCard({
  id,
  icon,
  title,
  text,
  limitLabel,
  limit,
  limitText,
  value,
  onValue,
  exceedsText,
  variant,
  label,
  blocked,
  onSubmit,
}: AmountSide & { id: string; label: string; blocked: boolean; onSubmit: () => void }) {
  const slider = sliderRange(limit, 0.01);
  const amount = cliAmount(value, DECIMALS).value;
  function typed(t: string) {
    const next = stakeInput(t, limit, DECIMALS);
    if (next !== null) onValue(next);
  }
  return (
    <SectionCard icon={icon} title={title}>
      <p className="mb-4 text-sm text-[var(--text-secondary)]">{text}</p>
      <div className="mb-2 flex items-center justify-between text-xs text-[var(--text-muted)]">
        <span>{`${limitLabel}: ${limitText} VYR`}</span>
        <button
          type="button"
          className="text-cyan-400 underline hover:text-cyan-300 disabled:cursor-not-allowed disabled:opacity-40"
          disabled={!(limit > 0)}
          onClick={() => onValue(decimalText(limit, DECIMALS) ?? "0")}
        >
          Max
        </button>
      </div>
      <input
        type="range"
        aria-label={`${title} amount`}
        min={0}
        max={slider.max}
        step={slider.step}
        disabled={slider.disabled}
        value={Math.min(amount, slider.max)}
        onChange={(e) => onValue(decimalText(Number(e.target.value), DECIMALS) ?? "0")}
        className="mb-4 w-full accent-cyan-400 disabled:opacity-40"
      />
      <div className="mb-4">
        <TextField
          id={`${id}-amount`}
          label="Amount (VYR)"
          type="text"
          inputMode="decimal"
          autoComplete="off"
          placeholder="0.0"
          value={value}
          error={amount > limit ? exceedsText : undefined}
          onChange={(e) => typed(e.target.value)}
        />
      </div>
      <Button variant={variant} size="lg" className="w-full" disabled={blocked || !(amount > 0) || amount > limit} onClick={onSubmit}>
        {label}
      </Button>
    </SectionCard>
  );
}
