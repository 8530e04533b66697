import type { ReactNode } from "react";
import { cx } from "./cx";

/**
 * A full-window box whose content is centred while it fits and scrolls from its top when it does
 * not: auto margins in a flex column give way instead of pushing the content above the top, which
 * plain centring would make unreachable. The scroll bar's gutter is kept on both edges, so neither
 * the bar appearing nor the centring shifts the content sideways.
 */
export function CentredView({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <div className={cx("flex h-full flex-col overflow-y-auto [scrollbar-gutter:stable_both-edges]", className)}>
      <div className="m-auto w-full p-6">{children}</div>
    </div>
  );
}
