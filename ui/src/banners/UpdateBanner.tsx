import { Download, X } from "lucide-react";
import { Button } from "../widgets";

export interface UpdateBannerProps {
  version: string | null;
  installing: boolean;
  error: string | null;
  onInstall: () => void;
  onDismiss: () => void;
}

export function UpdateBanner({ version, installing, error, onInstall, onDismiss }: UpdateBannerProps) {
  const text = installing ? "Installing update..." : error != null ? `Update failed: ${error}` : `Version ${version ?? "?"} is available.`;
  return (
    <div className="mb-4 flex items-center gap-3 rounded-xl border border-emerald-500/30 bg-emerald-500/10 px-4 py-3 text-sm text-emerald-200">
      <Download className="h-4 w-4 shrink-0 text-emerald-400" aria-hidden="true" />
      {/* A long failure (an address) breaks anywhere rather than squeezing the buttons. */}
      <span className="min-w-0 flex-1 [overflow-wrap:anywhere]">{text}</span>
      {!installing && (
        <>
          <Button variant="primary" size="sm" className="shrink-0" onClick={onInstall}>
            Update &amp; Restart
          </Button>
          <Button variant="ghost" size="sm" title="Dismiss" aria-label="Dismiss" onClick={onDismiss} className="shrink-0 px-2">
            <X className="h-4 w-4" aria-hidden="true" />
          </Button>
        </>
      )}
    </div>
  );
}
