import { useEffect, useId, useLayoutEffect, useRef } from "react";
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
  if (!open) return null;
  return <OpenDialog onClose={onClose} limit={limit} current={current} />;
}

/**
 * The platform's modal dialog: while it shows, the page behind it is inert, so Tab cycles inside it.
 * It fills the window; a click on it outside the card is a click on the backdrop.
 */
function OpenDialog({ onClose, limit, current }: Omit<BetaLimitModalProps, "open">) {
  const titleId = useId();
  const dialog = useRef<HTMLDialogElement>(null);
  const ok = useRef<HTMLButtonElement>(null);

  // Before the first paint: otherwise the dialog shows for a frame without being modal, the page
  // behind it still reachable and the focus still there.
  useLayoutEffect(() => {
    const d = dialog.current;
    if (!d) return;
    if (!d.open) d.showModal();
    ok.current?.focus();
    return () => {
      if (d.open) d.close();
    };
  }, []);

  useEffect(() => {
    // Escape and Enter anywhere close the dialog; Enter must not also press whatever has focus.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" && e.key !== "Enter") return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);

  return (
    // The keys are handled for the whole window above; this click is the backdrop's.
    // eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-noninteractive-element-interactions
    <dialog
      ref={dialog}
      aria-modal="true"
      aria-labelledby={titleId}
      className="fixed inset-0 m-0 flex h-full max-h-none w-full max-w-none items-center justify-center bg-black/70 p-6 backdrop-blur-sm backdrop:bg-transparent"
      onCancel={(e) => {
        // The page's state decides whether the dialog shows.
        e.preventDefault();
        onClose();
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <Card padding="md" className="flex w-full max-w-md flex-col items-center gap-4 text-center">
        <div className="flex h-12 w-12 items-center justify-center rounded-full bg-cyan-500/15 text-cyan-400">
          <Users className="h-6 w-6" aria-hidden="true" />
        </div>
        <h2 id={titleId} className="text-lg font-bold text-[var(--text-primary)]">
          Beta tester limit reached
        </h2>
        <p className="text-sm text-slate-300">{betaLimitText(limit)}</p>
        {limit > 0 && current > 0 && <p className="text-xs text-[var(--text-muted)]">{`${current} / ${limit} nodes registered`}</p>}
        <Button ref={ok} variant="primary" size="lg" onClick={onClose}>
          OK
        </Button>
      </Card>
    </dialog>
  );
}
