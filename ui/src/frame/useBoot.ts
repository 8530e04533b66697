// The boot: installation, the Python step once per page life, then the wallet check; and the
// installer view's state, which the start action's reinstall borrows.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../native/bridge";
import { EVENTS, commands } from "../native/commands";
import { installNode } from "../native/install";
import type { AppPhase, InstallProgress, PythonInstallProgress } from "../native/types";
import { useBridgeEvent } from "../native/useBridgeEvent";
import type { PhaseEvent } from "./phase";
import { INITIAL_PYTHON, applyPythonFailure, applyPythonProgress, type PythonState } from "./python";

export const BOOT_MESSAGE = "Checking @corvantis-network/node CLI…";

export interface Boot {
  python: PythonState;
  installMessage: string;
  /** Text of a failed installation: the installer view shows its failure box. */
  installError: string | null;
  /** Text of a failed `wallet_exists`: the "checking" view shows it with a retry. */
  walletCheckError: string | null;
  retryWalletCheck: () => void;
  dismissInstallError: () => void;
  /** Holds the installer view over `work` (reinstall and restart); a failure shows in its box. */
  reinstall: (work: () => Promise<void>) => Promise<void>;
}

export function useBoot(phase: AppPhase, move: (event: PhaseEvent) => void): Boot {
  const [walletCheckError, setWalletCheckError] = useState<string | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);
  // The boot's first step is in place from the first view on.
  const [installMessage, setInstallMessage] = useState(BOOT_MESSAGE);
  const [python, setPython] = useState<PythonState>(INITIAL_PYTHON);
  const pythonStarted = useRef(false);
  const booted = useRef(false);
  // The boot's wallet check is owed until it runs or "Dismiss" runs one instead.
  const bootCheckOwed = useRef(false);
  // Set while the start action's reinstall holds the installer view.
  const reinstalling = useRef(false);

  useBridgeEvent<InstallProgress>(EVENTS.installProgress, (p) => setInstallMessage(p?.message ?? ""));
  useBridgeEvent<Partial<PythonInstallProgress> | null>(EVENTS.pythonInstallProgress, (p) => {
    if (!p || typeof p.phase !== "string") return;
    const entry = { phase: p.phase, status: String(p.status ?? ""), message: String(p.message ?? "") };
    setPython((s) => applyPythonProgress(s, entry));
  });

  const checkWallet = useCallback(
    () =>
      commands.wallet_exists().then(
        (r) => {
          setWalletCheckError(null);
          move({ type: "wallet-checked", exists: r?.exists === true });
        },
        (e: unknown) => {
          setWalletCheckError(errorText(e));
          move({ type: "wallet-check-failed" });
        },
      ),
    [move],
  );

  useEffect(() => {
    if (booted.current) return;
    booted.current = true;
    bootCheckOwed.current = true;
    move({ type: "boot" });
    void (async () => {
      try {
        await installNode();
      } catch (e) {
        const text = errorText(e);
        console.warn("[boot] install_corvantis_node failed:", text);
        setInstallError(text);
      }
      if (pythonStarted.current) return;
      pythonStarted.current = true;
      try {
        await commands.install_python_deps();
        // A successful call always ended with a "done" event; if that event was lost the boot must not wait forever.
        setPython((s) => (s.terminal == null ? { ...s, terminal: "done" } : s));
      } catch (e) {
        const text = errorText(e);
        console.warn("[boot] install_python_deps failed:", text);
        setPython((s) => applyPythonFailure(s, text));
      }
    })();
  }, [move]);

  useEffect(() => {
    if (phase !== "installing-node" || python.terminal == null) return;
    if (!bootCheckOwed.current || reinstalling.current) return;
    bootCheckOwed.current = false;
    void checkWallet();
  }, [phase, python.terminal, checkWallet]);

  const retryWalletCheck = useCallback(() => {
    setWalletCheckError(null);
    void checkWallet();
  }, [checkWallet]);

  const dismissInstallError = useCallback(() => {
    bootCheckOwed.current = false;
    setInstallError(null);
    move({ type: "dismiss" });
    void checkWallet();
  }, [move, checkWallet]);

  const reinstall = useCallback(
    async (work: () => Promise<void>) => {
      reinstalling.current = true;
      move({ type: "cli-missing" });
      setInstallError(null);
      setInstallMessage("Preparing installer…");
      try {
        await work();
      } catch (e) {
        setInstallError(errorText(e));
      } finally {
        reinstalling.current = false;
      }
    },
    [move],
  );

  return { python, installMessage, installError, walletCheckError, retryWalletCheck, dismissInstallError, reinstall };
}
