import type { InputHTMLAttributes, ReactNode, Ref } from "react";
import { useId } from "react";
import { cx } from "./cx";

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  id?: string;
  ref?: Ref<HTMLInputElement>;
}

export function TextField({ label, hint, error, id, name, className, ref, ...rest }: TextFieldProps) {
  // The label binds to `id`, else `name`; a generated id keeps an unnamed field labelled.
  const fallback = useId();
  const inputId = id ?? name ?? fallback;
  const noteId = `${inputId}-note`;
  const hasError = error != null && error !== false && error !== "";
  const note = hasError ? error : hint;
  return (
    <div className="flex flex-col gap-1.5">
      {label != null && (
        <label htmlFor={inputId} className="text-xs font-medium uppercase tracking-wider text-[var(--text-secondary)]">
          {label}
        </label>
      )}
      <input
        {...rest}
        ref={ref}
        id={inputId}
        name={name}
        aria-invalid={hasError || undefined}
        aria-describedby={note != null ? noteId : undefined}
        className={cx(
          "w-full rounded-lg border bg-[var(--bg-elevated)]/80 px-3 py-2 text-sm text-[var(--text-primary)] placeholder:text-[var(--text-muted)]",
          "focus:outline-none focus:ring-2 disabled:opacity-60",
          hasError
            ? "border-red-500/60 focus:border-red-500 focus:ring-red-500/30"
            : "border-white/[0.08] focus:border-[var(--accent-cyan)]/60 focus:ring-[var(--accent-cyan)]/30",
          className,
        )}
      />
      {note != null && (
        <p id={noteId} className={hasError ? "text-xs text-red-400" : "text-xs text-[var(--text-muted)]"}>
          {note}
        </p>
      )}
    </div>
  );
}
