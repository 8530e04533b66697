import { useCallback, useEffect, useRef, useState } from "react";
import { BetaLimitModal, LockBanner, UpdateBanner, useExternalLock, useUpdateChecker } from "./banners";
import { renderPanel } from "./panels";
import type { PanelProps } from "./panels/contract";
import type { PanelId } from "./session/panelId";
import { ActivationScreen, CreateNodeScreen, UnlockScreen } from "./screens";
import { errorText, invoke } from "./native/bridge";
import { InstallScreen } from "./frame/InstallScreen";
import { installNode } from "./native/install";
import { step, type PhaseEvent } from "./frame/phase";
import { needsActivation } from "./session/funding";
import { mergeStatus } from "./frame/status";
import { INITIAL_PYTHON, applyPythonFailure, applyPythonProgress, type PythonState } from "./frame/python";
import { Sidebar } from "./frame/Sidebar";
import {
  EMPTY_STATUS,
  type AppPhase,
  type CapacityResponse,
  type ChainInfo,
  type InstallProgress,
  type NodeStatus,
  type PythonInstallProgress,
  type WalletExistsResult,
} from "./native/types";
import { useBridgeEvent } from "./native/useBridgeEvent";
import { useLogList } from "./session/useLogList";
import { Button } from "./widgets";

export const STATUS_POLL_MS = 5_000;
export const CHAIN_POLL_MS = 15_000;
export const LOCK_POLL_MS = 3_000;

interface BetaDialog {
  open: boolean;
  limit: number;
  current: number;
}

const PYTHON_NOTE = "Python deps install had errors. Some work order types may not be available. Re-run from the menu to retry.";

export default function App() {
  const [phase, setPhase] = useState<AppPhase>("checking");
  const [password, setPassword] = useState<string | null>(null);
  const [walletAddress, setWalletAddress] = useState<string | null>(null);
  const [walletCheckError, setWalletCheckError] = useState<string | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);
  const [installMessage, setInstallMessage] = useState("");
  const [activePanel, setActivePanel] = useState<PanelId>("my-node");
  const [python, setPython] = useState<PythonState>(INITIAL_PYTHON);
  const [status, setStatus] = useState<NodeStatus>(EMPTY_STATUS);
  const [chainInfo, setChainInfo] = useState<ChainInfo | null>(null);
  const [beta, setBeta] = useState<BetaDialog>({ open: false, limit: 0, current: 0 });
  const [startError, setStartError] = useState<string | null>(null);

  const passwordRef = useRef<string | null>(null);
  const startInFlight = useRef(false);
  const pythonStarted = useRef(false);
  const booted = useRef(false);
  // The boot's wallet check is owed until it runs or "Dismiss" runs one instead.
  const bootCheckOwed = useRef(false);
  // Set while the start action's reinstall holds the installer view.
  const reinstalling = useRef(false);
  const mainRef = useRef<HTMLElement>(null);

  const update = useUpdateChecker();
  const externalLock = useExternalLock(LOCK_POLL_MS);
  const { refresh: refreshLock } = externalLock;

  const move = useCallback((event: PhaseEvent) => setPhase((p) => step(p, event)), []);

  // ---- native events, for the page's life

  const logs = useLogList(useCallback(() => setBeta({ open: true, limit: 0, current: 0 }), []));
  useBridgeEvent<InstallProgress>("install-progress", (p) => setInstallMessage(p?.message ?? ""));
  useBridgeEvent<Partial<PythonInstallProgress> | null>("python-install-progress", (p) => {
    if (!p || typeof p.phase !== "string") return;
    const entry = { phase: p.phase, status: String(p.status ?? ""), message: String(p.message ?? "") };
    setPython((s) => applyPythonProgress(s, entry));
  });

  // ---- boot

  const checkWallet = useCallback(async () => {
    try {
      const r = await invoke<WalletExistsResult>("wallet_exists");
      setWalletCheckError(null);
      move({ type: "wallet-checked", exists: r?.exists === true });
    } catch (e) {
      setWalletCheckError(errorText(e));
      move({ type: "wallet-check-failed" });
    }
  }, [move]);

  useEffect(() => {
    if (booted.current) return;
    booted.current = true;
    bootCheckOwed.current = true;
    move({ type: "boot" });
    setInstallMessage("Checking @corvantis-network/node CLI…");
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
        await invoke<string>("install_python_deps");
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

  // ---- polls

  useEffect(() => {
    if (!status.running) return;
    let live = true;
    const id = setInterval(async () => {
      try {
        const s = await invoke<NodeStatus>("node_status");
        // An answer that lands after the poll ended (the node was stopped meanwhile) is stale.
        if (live) setStatus((prev) => ({ ...prev, running: s.running, pid: s.pid }));
      } catch {
        console.error("Failed to get node status");
      }
    }, STATUS_POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [status.running]);

  const refreshChain = useCallback(async (): Promise<ChainInfo | undefined> => {
    try {
      const info = await invoke<ChainInfo>("fetch_chain_info");
      setChainInfo(info);
      setStatus((s) => ({
        ...s,
        wallet: info.wallet ?? s.wallet,
        tier: info.tier ?? s.tier,
        balance_sol: info.sol,
        balance_vyr: info.vyr,
        staked_vyr: info.staked,
      }));
      return info;
    } catch (e) {
      console.warn("[refresh] fetch_chain_info failed:", errorText(e));
      return undefined;
    }
  }, []);

  const chainPollActive = phase === "unlocked" || phase === "needs-activation";
  useEffect(() => {
    if (!chainPollActive) return;
    void refreshChain();
    const id = setInterval(() => void refreshChain(), CHAIN_POLL_MS);
    return () => clearInterval(id);
  }, [chainPollActive, refreshChain]);

  // ---- first-run hand-backs

  const holdWallet = useCallback((passPhrase: string, address: string) => {
    passwordRef.current = passPhrase;
    setPassword(passPhrase);
    setWalletAddress(address);
  }, []);

  const onUnlock = useCallback(
    (passPhrase: string, address: string) => {
      holdWallet(passPhrase, address);
      move({ type: "unlocked" });
      invoke<ChainInfo>("fetch_chain_info").then(
        (info) => {
          if (needsActivation(info)) move({ type: "needs-activation" });
        },
        (e: unknown) => console.warn("[unlock] background chain-info check failed:", errorText(e)),
      );
    },
    [move, holdWallet],
  );

  const onCreated = useCallback(
    (passPhrase: string, address: string) => {
      holdWallet(passPhrase, address);
      move({ type: "created" });
    },
    [move, holdWallet],
  );

  // ---- node actions

  // The native answer carries only running and pid; the balances the chain refresh filled in stay
  // until the native side reports values of its own.
  const applyStarted = useCallback((started: NodeStatus) => setStatus((prev) => mergeStatus(prev, started)), []);

  const onStart = useCallback(async () => {
    const pass = passwordRef.current;
    if (startInFlight.current || pass == null) return;
    startInFlight.current = true;
    setStartError(null);
    try {
      try {
        const cap = await invoke<CapacityResponse>("check_capacity");
        if (cap.accepting === false) {
          setBeta({ open: true, limit: cap.limit, current: cap.current });
          return;
        }
      } catch {
        console.warn("check_capacity failed; proceeding to start_node");
      }
      try {
        applyStarted(await invoke<NodeStatus>("start_node", { password: pass }));
      } catch (e) {
        const text = errorText(e);
        if (!text.includes("ERR_CLI_MISSING")) {
          console.error("Failed to start node", e);
          setStartError(text);
          void refreshLock();
          return;
        }
        reinstalling.current = true;
        move({ type: "cli-missing" });
        setInstallError(null);
        setInstallMessage("Preparing installer…");
        try {
          await installNode();
          applyStarted(await invoke<NodeStatus>("start_node", { password: pass }));
          move({ type: "reinstalled" });
        } catch (e2) {
          setInstallError(errorText(e2));
        } finally {
          reinstalling.current = false;
        }
      }
    } finally {
      startInFlight.current = false;
    }
  }, [move, refreshLock, applyStarted]);

  const onActivated = useCallback(() => {
    move({ type: "activated" });
    void onStart();
  }, [move, onStart]);

  const onStop = useCallback(async () => {
    try {
      await invoke("stop_node");
      setStatus((s) => ({ ...s, running: false, pid: null }));
    } catch (e) {
      console.error("Failed to stop node", e);
    }
  }, []);

  const releaseLock = useCallback(async () => {
    try {
      await invoke("force_release_lock");
      setStartError(null);
    } catch (e) {
      console.error("Failed to release lock", e);
      setStartError(errorText(e));
    }
    await refreshLock();
  }, [refreshLock]);

  const closeBeta = useCallback(() => setBeta((b) => ({ ...b, open: false })), []);
  const openLogs = useCallback(() => setActivePanel("logs"), []);

  useEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [activePanel]);

  // ---- views

  const betaModal = <BetaLimitModal open={beta.open} onClose={closeBeta} limit={beta.limit} current={beta.current} />;
  const pythonNote = python.terminal === "error" && (
    <div className="mx-auto mb-6 max-w-2xl rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-xs text-amber-200">{PYTHON_NOTE}</div>
  );

  switch (phase) {
    case "checking":
      return (
        <main className="flex h-full flex-col items-center justify-center gap-2">
          <p role="status" className="text-[var(--text-secondary)]">
            Checking wallet…
          </p>
          {walletCheckError != null && (
            <>
              <p role="alert" className="max-w-md whitespace-pre-wrap text-center text-xs text-red-400">
                {walletCheckError}
              </p>
              <Button variant="secondary" size="sm" onClick={retryWalletCheck}>
                Try again
              </Button>
            </>
          )}
        </main>
      );
    case "installing-node":
      return (
        <InstallScreen
          message={installMessage}
          error={installError}
          phases={python.entries}
          terminal={python.terminal}
          onDismiss={dismissInstallError}
        />
      );
    case "needs-create":
      return (
        <>
          <CreateNodeScreen onCreated={onCreated} />
          {pythonNote}
        </>
      );
    case "needs-unlock":
      return (
        <>
          <UnlockScreen onUnlock={onUnlock} />
          {pythonNote}
        </>
      );
    case "needs-activation":
      if (walletAddress != null && password != null) {
        return (
          <>
            {betaModal}
            <ActivationScreen walletAddress={walletAddress} password={password} onActivated={onActivated} />
          </>
        );
      }
      break;
    case "unlocked":
      break;
  }

  const lock = externalLock.lock;
  const panelProps: PanelProps = {
    password,
    status,
    chainInfo,
    logs,
    onStart,
    onStop,
    onRefresh: refreshChain,
    onOpenLogs: openLogs,
    startDisabled: lock != null,
  };
  return (
    <div className="flex h-full font-mono">
      {betaModal}
      <Sidebar activePanel={activePanel} onPanelChange={setActivePanel} nodeRunning={status.running} />
      {/* A column: the Logs panel takes the height that the banners above it leave. */}
      <main ref={mainRef} className="flex min-w-0 flex-1 flex-col overflow-y-auto p-6">
        {update.available && (
          <UpdateBanner
            version={update.version}
            installing={update.installing}
            error={update.error}
            onInstall={() => void update.installUpdate()}
            onDismiss={update.dismiss}
          />
        )}
        {lock != null && <LockBanner lock={lock} onTakeOver={releaseLock} onCleanStale={releaseLock} />}
        {startError != null && lock == null && (
          <div role="alert" className="mb-4 flex items-start gap-3 rounded-xl border border-red-500/30 bg-red-500/10 px-4 py-3 text-sm">
            <div className="min-w-0 flex-1">
              <div className="font-semibold text-red-300">Could not start node</div>
              <div className="whitespace-pre-wrap text-xs [overflow-wrap:anywhere] text-red-200">{startError}</div>
            </div>
            <Button variant="ghost" size="sm" onClick={() => setStartError(null)}>
              Dismiss
            </Button>
          </div>
        )}
        {renderPanel(activePanel, panelProps)}
      </main>
    </div>
  );
}
