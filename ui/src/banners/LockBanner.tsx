import { useRef, useState } from "react";
import { CircleX, LoaderCircle, TriangleAlert } from "lucide-react";
import { Button } from "../widgets";
import { cx } from "../widgets/cx";
import type { ExternalLockInfo } from "../native/types";
import { formatAge } from "./formatAge";

export type LockKind = "stale" | "other-window" | "cli";

export function lockKind(lock: Pick<ExternalLockInfo, "isAlive" | "source">): LockKind {
  if (!lock.isAlive) return "stale";
  return lock.source === "ui" ? "other-window" : "cli";
}

const KINDS: Record<LockKind, { title: string; button: string }> = {
  stale: { title: "Stale lock detected", button: "Clean lock" },
  "other-window": { title: "Node running in another window", button: "Stop other window" },
  cli: { title: "Node already running from CLI", button: "Take over" },
};

export interface LockBannerProps {
  lock: ExternalLockInfo;
  onTakeOver: () => Promise<unknown> | void;
  onCleanStale: () => Promise<unknown> | void;
}

export function LockBanner({ lock, onTakeOver, onCleanStale }: LockBannerProps) {
  const kind = lockKind(lock);
  const { title, button } = KINDS[kind];
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const stale = kind === "stale";

  const press = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await (stale ? onCleanStale() : onTakeOver());
    } catch {
      // The release action reports its own failures.
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const Icon = stale ? CircleX : TriangleAlert;
  return (
    <div
      role="alert"
      aria-live="polite"
      className={cx(
        "mb-4 flex items-center gap-3 rounded-xl border px-4 py-3 text-sm",
        stale ? "border-red-500/30 bg-red-500/10 text-red-200" : "border-amber-500/30 bg-amber-500/10 text-amber-200",
      )}
    >
      <Icon className={cx("h-5 w-5 shrink-0", stale ? "text-red-400" : "text-amber-400")} aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <div className="font-semibold">{title}</div>
        <div className="text-xs opacity-80">
          {stale ? (
            `Previous node (PID ${lock.pid}) crashed without cleanup`
          ) : (
            <>
              {`PID ${lock.pid} · running for `}
              <time dateTime={lock.startedAt}>{formatAge(lock.ageSeconds)}</time>
            </>
          )}
        </div>
      </div>
      <Button variant={stale ? "danger" : "secondary"} size="sm" disabled={busy} onClick={() => void press()}>
        {busy && <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />}
        {button}
      </Button>
    </div>
  );
}
