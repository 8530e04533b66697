import type { ReactNode } from "react";
import { cx } from "./cx";

/**
 * A full-window box whose content is centred while it fits and scrolls from its top when it does
 * not: auto margins in a flex column give way instead of pushing the content above the top, which
 * plain centring would make unreachable. The scroll bar always holds its room (transparent, without
 * a thumb while nothing scrolls), so a text that makes the view taller shifts nothing sideways.
 */
export function CentredView({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <div className={cx("flex h-full flex-col overflow-y-scroll", className)}>
      <div className="m-auto w-full p-6">{children}</div>
    </div>
  );
}
