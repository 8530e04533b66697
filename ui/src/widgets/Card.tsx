import type { HTMLAttributes, ReactNode, Ref } from "react";
import { cx } from "./cx";

export type CardPadding = "none" | "sm" | "md" | "lg";

const PADDING: Record<CardPadding, string> = { none: "", sm: "p-4", md: "p-6", lg: "p-8" };

export interface CardProps extends HTMLAttributes<HTMLDivElement> {
  children?: ReactNode;
  padding?: CardPadding;
  interactive?: boolean;
  ref?: Ref<HTMLDivElement>;
}

export function Card({ children, padding = "md", interactive = false, className, ...rest }: CardProps) {
  return (
    <div
      {...rest}
      className={cx(
        "rounded-xl border border-white/[0.06] bg-[var(--bg-surface)]/70 backdrop-blur",
        PADDING[padding],
        interactive && "transition-colors hover:border-white/[0.12] hover:bg-[var(--bg-surface)]/90",
        className,
      )}
    >
      {children}
    </div>
  );
}
