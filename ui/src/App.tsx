import { useEffect, useState } from "react";
import { Network } from "lucide-react";
import { errorText, invoke } from "./shell/bridge";

type Answer = { kind: "pending" } | { kind: "ok"; url: string } | { kind: "error"; text: string };

export default function App() {
  const [answer, setAnswer] = useState<Answer>({ kind: "pending" });

  useEffect(() => {
    // Ignore a reply that lands after unmount (strict mode mounts twice).
    let active = true;
    invoke<string>("coordinator_url").then(
      (url) => active && setAnswer({ kind: "ok", url }),
      (e: unknown) => active && setAnswer({ kind: "error", text: errorText(e) }),
    );
    return () => {
      active = false;
    };
  }, []);

  return (
    <main className="flex h-full items-center justify-center p-6">
      <div className="flex w-full max-w-md flex-col items-center gap-4 rounded-xl border border-white/[0.06] bg-[var(--bg-surface)]/70 p-8 backdrop-blur">
        <img src="/corvantis-logo.png" alt="Corvantis" className="h-16 w-16 drop-shadow-[0_0_12px_rgba(0,212,255,0.45)]" />
        <h1 className="text-2xl font-bold text-[var(--text-primary)]">Corvantis Node</h1>
        <div className="flex items-center gap-2 text-sm text-slate-300">
          <Network className="h-4 w-4 text-[var(--accent-cyan)]" aria-hidden="true" />
          {answer.kind === "pending" && <span className="text-[var(--text-muted)]">Contacting native side…</span>}
          {answer.kind === "ok" && <span id="bridge-answer">{`Coordinator: ${answer.url}`}</span>}
          {answer.kind === "error" && (
            <span id="bridge-error" className="whitespace-pre-wrap text-red-400">
              {answer.text}
            </span>
          )}
        </div>
      </div>
    </main>
  );
}
