import type { ReactNode, Ref } from "react";
import { useRevealed } from "../widgets";
import { cx } from "../widgets/cx";

/**
 * The column of a first-run screen: logo, heading, sub-line, then the content. The shell places it
 * in the window (centred while it fits, with the notes it adds below).
 */
export function ScreenFrame({ title, subtitle, wide = false, children }: { title: string; subtitle: string; wide?: boolean; children: ReactNode }) {
  return (
    <main className={cx("mx-auto flex w-full flex-col gap-6", wide ? "max-w-2xl" : "max-w-md")}>
      <div className="flex flex-col items-center gap-3 text-center">
        <img src="/corvantis-logo.png" alt="Corvantis" width={80} height={80} className="h-20 w-20 drop-shadow-[0_0_16px_rgba(0,212,255,0.45)]" />
        <h1 className="text-2xl font-bold text-[var(--text-primary)]">{title}</h1>
        <p className="text-sm text-[var(--text-secondary)]">{subtitle}</p>
      </div>
      {children}
    </main>
  );
}

/** A first-run form: Enter in a field submits it (no key handler), and the browser's own checks stay off. */
export function ScreenForm({ onSubmit, ref, children }: { onSubmit: () => void; ref?: Ref<HTMLFormElement>; children: ReactNode }) {
  return (
    <form
      ref={ref}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </form>
  );
}

export function ErrorBox({ children }: { children: ReactNode }) {
  const ref = useRevealed<HTMLDivElement>();
  return (
    <div ref={ref} role="alert" className="whitespace-pre-wrap rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-300">
      {children}
    </div>
  );
}
