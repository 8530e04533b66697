import { useEffect, useId } from "react";
import { Users } from "lucide-react";
import { Button, Card } from "../widgets";

export interface BetaLimitModalProps {
  open: boolean;
  onClose: () => void;
  limit: number;
  current: number;
}

export function betaLimitText(limit: number): string {
  const middle = limit > 0 ? ` The maximum of ${limit} nodes has been reached.` : " The beta tester limit has been reached.";
  return `Corvantis is currently in closed beta on Solana devnet.${middle} Please check back later — Corvantis will be available on mainnet soon.`;
}

export function BetaLimitModal({ open, onClose, limit, current }: BetaLimitModalProps) {
  const titleId = useId();

  useEffect(() => {
    if (!open) return;
    // Escape and Enter anywhere close the dialog; Enter must not also press whatever has focus.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" && e.key !== "Enter") return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open, onClose]);

  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-6 backdrop-blur-sm"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div role="dialog" aria-modal="true" aria-labelledby={titleId} className="w-full max-w-md">
        <Card padding="md" className="flex flex-col items-center gap-4 text-center">
          <div className="flex h-12 w-12 items-center justify-center rounded-full bg-cyan-500/15 text-cyan-400">
            <Users className="h-6 w-6" aria-hidden="true" />
          </div>
          <h2 id={titleId} className="text-lg font-bold text-[var(--text-primary)]">
            Beta tester limit reached
          </h2>
          <p className="text-sm text-slate-300">{betaLimitText(limit)}</p>
          {limit > 0 && current > 0 && (
            <p className="text-xs text-[var(--text-muted)]">{`${current} / ${limit} nodes registered`}</p>
          )}
          <Button variant="primary" size="lg" autoFocus onClick={onClose}>
            OK
          </Button>
        </Card>
      </div>
    </div>
  );
}
