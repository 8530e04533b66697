import { useCallback, useEffect, useState, type ComponentType } from "react";
import { Cpu, MemoryStick, Monitor, Server, Sparkles } from "lucide-react";
import { errorText } from "../native/bridge";
import { commands } from "../native/commands";
import type { SystemInfo } from "../native/types";
import { Card, PageHeader, useBusy } from "../widgets";
import { cx } from "../widgets/cx";
import { MessageCard, RefreshButton } from "./common";
import { NONE_TEXT, formatGb } from "./format";
import { tierLabel } from "./myNodeModel";

const TIER_NOTE =
  "Your hardware tier determines the work orders your node can handle and the rewards you earn. Higher tiers unlock heavier inference tasks.";

export function SystemPanel() {
  const { busy, run } = useBusy<"scan">();
  const scanning = busy !== null;
  const [report, setReport] = useState<SystemInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  const scan = useCallback(
    () =>
      run("scan", async () => {
        setError(null);
        try {
          setReport(await commands.system_info());
        } catch (e) {
          setError(errorText(e));
        }
      }),
    [run],
  );

  // Every visit scans afresh; the panel is created anew each time it is shown.
  useEffect(() => {
    void scan();
  }, [scan]);

  const r = report;
  return (
    <div className="@container space-y-6">
      <PageHeader
        title="System"
        subtitle="Hardware capabilities and tier assignment"
        action={<RefreshButton busy={scanning} busyText="Scanning…" onClick={() => void scan()} />}
      />

      <div className="grid grid-cols-1 gap-4 @min-[40rem]:grid-cols-2">
        <HardwareCard Icon={Monitor} accent="text-cyan-400" label="Operating System" value={r?.os} />
        <HardwareCard
          Icon={Cpu}
          accent="text-emerald-400"
          label="CPU"
          value={r?.cpuModel}
          sub={r && r.cpuCores !== 0 ? `${r.cpuCores} cores` : undefined}
        />
        <HardwareCard Icon={MemoryStick} accent="text-purple-400" label="Memory" value={r ? formatGb(r.ramGb) : undefined} />
        <HardwareCard
          Icon={Server}
          accent="text-amber-400"
          label="GPU"
          value={r ? (r.gpuType ?? "None detected") : undefined}
          sub={r && r.gpuVramGb !== null && r.gpuVramGb !== 0 ? `${formatGb(r.gpuVramGb)} VRAM` : undefined}
        />
      </div>

      <Card padding="md" role="region" aria-labelledby="system-tier">
        <h2 id="system-tier" className="mb-4 font-semibold text-[var(--text-primary)]">
          Hardware Tier
        </h2>
        <div className="grid grid-cols-1 gap-4 @min-[32rem]:grid-cols-2">
          <Card padding="sm" className="border-cyan-500/20! bg-cyan-500/5!" role="group" aria-label="Recommended">
            <div className="text-xs uppercase tracking-wider text-[var(--text-muted)]">Recommended</div>
            <div className="mt-1 text-2xl font-bold text-cyan-400">{r ? tierLabel(r.recommendedTier) : NONE_TEXT}</div>
          </Card>
          <Card
            padding="sm"
            className={cx(r?.hasOllama && "border-emerald-500/20! bg-emerald-500/5!")}
            role="group"
            aria-label="Local Inference (Ollama)"
          >
            <div className="flex items-center gap-2 text-xs uppercase tracking-wider text-[var(--text-muted)]">
              <Sparkles className="h-4 w-4" aria-hidden="true" />
              Local Inference (Ollama)
            </div>
            <div className={cx("mt-1 text-2xl font-bold", r ? (r.hasOllama ? "text-emerald-400" : "text-slate-400") : "text-[var(--text-primary)]")}>
              {r ? (r.hasOllama ? "Available" : "Not detected") : NONE_TEXT}
            </div>
          </Card>
        </div>
        <p className="mt-4 text-sm text-[var(--text-secondary)]">{TIER_NOTE}</p>
      </Card>

      {error !== null && <MessageCard tone="error">{error}</MessageCard>}
    </div>
  );
}

function HardwareCard({
  Icon,
  accent,
  label,
  value,
  sub,
}: {
  Icon: ComponentType<{ className?: string; "aria-hidden"?: boolean | "true" }>;
  accent: string;
  label: string;
  value: string | undefined;
  sub?: string;
}) {
  return (
    <Card padding="md" role="group" aria-label={label} className="min-w-0">
      <div className="flex items-center gap-3 text-sm uppercase tracking-wider text-[var(--text-secondary)]">
        <Icon className={cx("h-6 w-6", accent)} aria-hidden="true" />
        {label}
      </div>
      <div className="mt-3 text-xl font-bold [overflow-wrap:anywhere] text-[var(--text-primary)]">{value || NONE_TEXT}</div>
      {sub !== undefined && <div className="mt-1 text-sm text-[var(--text-muted)]">{sub}</div>}
    </Card>
  );
}
