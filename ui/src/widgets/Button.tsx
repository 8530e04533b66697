import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";
import { cx } from "./cx";

export type ButtonVariant = "primary" | "secondary" | "danger" | "ghost";
export type ButtonSize = "sm" | "md" | "lg";

const VARIANT: Record<ButtonVariant, string> = {
  primary:
    "bg-[var(--accent-cyan)]/90 hover:bg-[var(--accent-cyan)] text-[var(--bg-primary)] border border-[var(--accent-cyan)]/40 shadow-[0_0_16px_rgba(0,212,255,0.35)]",
  secondary:
    "bg-[var(--bg-surface)]/80 backdrop-blur hover:bg-[var(--bg-elevated)] text-slate-200 border border-white/[0.06]",
  danger:
    "bg-[var(--accent-red)]/90 hover:bg-[var(--accent-red)] text-white border border-[var(--accent-red)]/40 shadow-[0_0_16px_rgba(239,68,68,0.35)]",
  ghost: "bg-transparent hover:bg-white/[0.04] text-slate-300 border border-transparent",
};

const SIZE: Record<ButtonSize, string> = {
  sm: "px-3 py-1.5 text-xs",
  md: "px-4 py-2 text-sm",
  lg: "px-6 py-3 text-sm",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  children?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ variant = "secondary", size = "md", children, className, type = "button", ref, ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      {...rest}
      ref={ref}
      className={cx(
        // A label never wraps: buttons hold a word or two.
        "inline-flex items-center justify-center gap-2 rounded-lg font-medium whitespace-nowrap",
        "disabled:cursor-not-allowed disabled:opacity-40 disabled:shadow-none",
        VARIANT[variant],
        SIZE[size],
        className,
      )}
    >
      {children}
    </button>
  );
}
