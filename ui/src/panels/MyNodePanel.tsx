import { useState, type ReactNode } from "react";
import {
  Activity,
  CircleCheck,
  CircleX,
  Coins,
  LoaderCircle,
  Monitor,
  Play,
  Shield,
  Sparkles,
  Square,
  Star,
  Terminal,
  Trophy,
  TriangleAlert,
} from "lucide-react";
import { errorText } from "../native/bridge";
import { Button, Card, PageHeader, useBusy } from "../widgets";
import { cx } from "../widgets/cx";
import { IconBadge, IdentityCard, RefreshButton, SectionCard, failureText, useRefresh } from "./common";
import type { PanelProps } from "./contract";
import { useWalletSession } from "../session/walletSession";
import { formatBalance, formatCompact, formatGrouped } from "./format";
import {
  HEALTH_TILES,
  breakdownAmount,
  breakdownRows,
  claimSignature,
  healthStatus,
  shortSignature,
  tierSubLabel,
  type HealthStatus,
} from "./myNodeModel";

export type MyNodePanelProps = Pick<
  PanelProps,
  "chainInfo" | "status" | "onStart" | "onStop" | "onOpenLogs" | "onRefresh"
> & { startDisabled?: boolean };

const NO_REWARDS_TEXT = "No rewards yet — start running your node!";

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

export function MyNodePanel({
  chainInfo,
  status,
  onStart,
  onStop,
  onOpenLogs,
  onRefresh,
  startDisabled = false,
}: MyNodePanelProps) {
  const { refreshing, refresh } = useRefresh(onRefresh);
  const { busy: claimMark, run } = useBusy<"claim">();
  const claiming = claimMark !== null;
  const [claimError, setClaimError] = useState<string | null>(null);
  const [claimSig, setClaimSig] = useState<string | null>(null);
  const [claimed, setClaimed] = useState(false);

  const chainClaimable = num(chainInfo?.vaultClaimableVyr);
  // The claim is done once the chain reports nothing left to claim.
  if (claimed && chainClaimable === 0) setClaimed(false);

  const { unlocked: hasPassword, runWalletCommand } = useWalletSession();
  const nodeName = chainInfo?.nodeName || "Unknown Node";
  const address = chainInfo?.wallet || null;
  const tier = num(chainInfo?.tier);
  const claimable = claimed ? 0 : chainClaimable;
  const lifetime = num(chainInfo?.totalClaimedVyr);
  const rows = claimed ? [] : breakdownRows(chainInfo?.rewardsByType);
  const vyr = status.balance_vyr;
  // The chain record has no beta flag today, so this stays hidden until it gains one.
  const isBetaTester = (chainInfo as unknown as Record<string, unknown> | null)?.isBetaTester === true;

  async function claim() {
    if (!hasPassword) return;
    await run("claim", async () => {
      setClaimError(null);
      setClaimSig(null);
      try {
        const result = await runWalletCommand("claim-wo-rewards", []);
        if (!result.success) {
          setClaimError(failureText(result, "Claim failed"));
          return;
        }
        setClaimSig(claimSignature(result.output));
        setClaimed(true);
        void onRefresh();
      } catch (e) {
        setClaimError(errorText(e));
      }
    });
  }

  const claimDisabled = claiming || claimable === 0 || !hasPassword;

  return (
    <div className="@container space-y-6">
      <PageHeader
        title="My Node"
        subtitle="Your node identity, rewards, and health"
        action={
          <>
            {isBetaTester && <BetaTesterBadge />}
            {status.running ? (
              <Button variant="danger" onClick={() => void onStop()}>
                <Square className="h-4 w-4" aria-hidden="true" />
                Stop Node
              </Button>
            ) : (
              <Button variant="primary" onClick={() => void onStart()} disabled={!hasPassword || startDisabled}>
                <Play className="h-4 w-4" aria-hidden="true" />
                {startDisabled ? "Locked" : "Start Node"}
              </Button>
            )}
            <Button variant="secondary" onClick={onOpenLogs}>
              <Terminal className="h-4 w-4" aria-hidden="true" />
              Logs
            </Button>
            <RefreshButton busy={refreshing} onClick={() => void refresh()} />
          </>
        }
      />

      <IdentityCard
        icon={
          <IconBadge tint="bg-indigo-500/15 text-indigo-300">
            <Monitor className="h-5 w-5" aria-hidden="true" />
          </IconBadge>
        }
        title={nodeName}
        tag="Node Identity"
        address={address}
        aside={
          <div className="w-full min-w-0 border-t border-white/[0.06] pt-4 @min-[36rem]:w-auto @min-[36rem]:border-t-0 @min-[36rem]:pt-0 @min-[36rem]:text-right">
            <div className="text-[10px] uppercase tracking-wider text-[var(--text-muted)]">VYR Balance</div>
            <div className="font-mono text-2xl font-bold [overflow-wrap:anywhere] text-[var(--text-primary)]" title={String(vyr ?? 0)}>
              {formatBalance(vyr)} <span className="text-violet-400">VYR</span>
            </div>
          </div>
        }
      />

      <div className="grid grid-cols-2 gap-4 @min-[48rem]:grid-cols-4">
        <MetricTile icon={<Star />} iconClass="text-amber-400" valueClass="text-amber-200" label="VTier" value={String(tier)} sub={tierSubLabel(tier)} />
        <MetricTile
          icon={<Activity />}
          iconClass="text-cyan-400"
          valueClass="text-cyan-400"
          label="Presence"
          value={formatGrouped(Math.round(num(chainInfo?.presencePoints)), 0)}
          sub="points earned"
        />
        <MetricTile icon={<Trophy />} iconClass="text-emerald-400" valueClass="text-emerald-400" label="Wins" value={String(num(chainInfo?.totalWins))} sub="rounds won" />
        <MetricTile
          icon={<Coins />}
          iconClass="text-violet-400"
          valueClass="text-violet-400"
          label="Submissions"
          value={String(num(chainInfo?.totalSubmissions))}
          sub="total submitted"
        />
      </div>

      <SectionCard
        icon={
          <IconBadge tint="bg-emerald-500/15 text-emerald-400">
            <Coins className="h-5 w-5" aria-hidden="true" />
          </IconBadge>
        }
        title="Rewards"
        subtitle="Earn VYR by running your node, winning rounds, and reviewing peers"
      >
        <div className="flex flex-wrap items-center justify-between gap-4 rounded-lg border border-emerald-500/20 bg-emerald-500/5 p-4">
          <div className="min-w-0">
            <div className="text-xs text-[var(--text-secondary)]">Claimable Balance (on-chain)</div>
            <div className="font-mono text-2xl font-bold [overflow-wrap:anywhere] text-emerald-400">{`${formatGrouped(claimable, 4)} VYR`}</div>
          </div>
          {/* Emerald, and grey rather than faded when disabled: marked important over the widget's own fill. */}
          <Button
            onClick={() => void claim()}
            disabled={claimDisabled}
            className="border-transparent! bg-emerald-500/90! px-5! py-2.5! text-white! hover:bg-emerald-500! disabled:bg-slate-700/60! disabled:text-slate-400! disabled:opacity-100!"
          >
            {claiming && <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />}
            {claiming ? "Claiming…" : "Claim"}
          </Button>
        </div>

        <p className="mt-2 text-xs text-[var(--text-muted)]">
          {`Total claimed: ${formatCompact(lifetime)} VYR (lifetime) · `}
          <Button
            variant="ghost"
            className="inline! border-0! p-0! font-normal! text-inherit! underline hover:bg-transparent! hover:text-[var(--text-secondary)]!"
            onClick={() => void refresh()}
            disabled={refreshing}
          >
            {refreshing ? "refreshing…" : "refresh"}
          </Button>
        </p>
        {claimError !== null && (
          <p role="alert" className="mt-2 text-xs whitespace-pre-wrap text-red-400">
            {`Claim failed: ${claimError}`}
          </p>
        )}
        {claimSig !== null && (
          <p role="status" className="mt-2 font-mono text-xs text-emerald-400" title={claimSig}>
            {`Claimed. Tx: ${shortSignature(claimSig)}`}
          </p>
        )}

        <div className="mt-4 space-y-1">
          {rows.map((row) => (
            <div key={row.key} className="flex items-center justify-between rounded px-2 py-1 text-sm">
              <span className={row.colour}>{row.label}</span>
              <span className="font-mono text-[var(--text-primary)]">{breakdownAmount(row.total)}</span>
            </div>
          ))}
          {rows.length === 0 && claimable === 0 && (
            <p className="py-2 text-center text-sm text-[var(--text-muted)]">{NO_REWARDS_TEXT}</p>
          )}
        </div>
      </SectionCard>

      <SectionCard
        icon={
          <IconBadge tint="bg-violet-500/15 text-violet-400">
            <Shield className="h-5 w-5" aria-hidden="true" />
          </IconBadge>
        }
        title="Node Health"
        subtitle="Anti-cheat status and integrity checks"
      >
        <div className="grid grid-cols-1 gap-3 @min-[40rem]:grid-cols-3">
          {HEALTH_TILES.map((t) => {
            const f = num(chainInfo?.[t.key]);
            return <HealthTile key={t.key} label={t.label} value={`${f}${t.suffix}`} status={healthStatus(f, t.badFrom)} />;
          })}
        </div>
      </SectionCard>
    </div>
  );
}

function MetricTile({
  icon,
  iconClass,
  valueClass,
  label,
  value,
  sub,
}: {
  icon: ReactNode;
  iconClass: string;
  valueClass: string;
  label: string;
  value: string;
  sub: string;
}) {
  return (
    // The figure's size follows the tile's own width, so seven digits fit a narrow column.
    <Card padding="sm" role="group" aria-label={label} className="@container min-w-0">
      <div className="flex items-center gap-2 text-[10px] uppercase tracking-wider text-[var(--text-muted)]">
        <span className={cx("[&>svg]:h-4 [&>svg]:w-4", iconClass)} aria-hidden="true">
          {icon}
        </span>
        {label}
      </div>
      <div className={cx("mt-2 font-mono text-2xl font-bold [overflow-wrap:anywhere] @[12rem]:text-3xl", valueClass)}>{value}</div>
      <div className="mt-1 h-4 text-xs text-[var(--text-muted)]">{sub}</div>
    </Card>
  );
}

const HEALTH_STYLE: Record<HealthStatus, { box: string; text: string; Icon: typeof CircleCheck }> = {
  good: { box: "border-emerald-500/20 bg-emerald-500/5", text: "text-emerald-400", Icon: CircleCheck },
  warn: { box: "border-amber-500/20 bg-amber-500/5", text: "text-amber-400", Icon: TriangleAlert },
  bad: { box: "border-red-500/20 bg-red-500/5", text: "text-red-400", Icon: CircleX },
};

function HealthTile({ label, value, status }: { label: string; value: string; status: HealthStatus }) {
  const s = HEALTH_STYLE[status];
  return (
    <div className={cx("min-w-0 rounded-lg border p-3", s.box)} role="group" aria-label={label} data-status={status}>
      <div className="flex items-center gap-2 text-sm text-slate-300">
        <s.Icon className={cx("h-4 w-4", s.text)} role="img" aria-label={status} />
        {label}
      </div>
      <div className={cx("mt-1 text-sm font-medium [overflow-wrap:anywhere]", s.text)}>{value}</div>
    </div>
  );
}

function BetaTesterBadge() {
  return (
    <span
      className="inline-flex items-center gap-1.5 rounded-full border border-emerald-500/30 bg-emerald-500/10 px-3 py-1 text-xs font-medium text-emerald-300"
      title="Joined before mainnet — eligible for the upcoming VYR airdrop snapshot."
    >
      <Sparkles className="h-3.5 w-3.5" aria-hidden="true" />
      Beta Tester
    </span>
  );
}
