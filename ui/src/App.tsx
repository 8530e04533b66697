import { use, useCallback, useEffect, useReducer, useRef, useState } from "react";
import { useExternalLock } from "./banners/useExternalLock";
import { useUpdateChecker } from "./banners/useUpdateChecker";
import { firstRunViews, mainViews } from "./chunks";
import { InstallScreen } from "./frame/InstallScreen";
import { step } from "./frame/phase";
import { useBoot } from "./frame/useBoot";
import { useNodeControl } from "./frame/useNodeControl";
import { useNodeState } from "./frame/useNodeState";
import { errorText } from "./native/bridge";
import { commands } from "./native/commands";
import type { PanelProps } from "./panels/contract";
import { UnlockScreen } from "./screens/UnlockScreen";
import { needsActivation } from "./session/funding";
import { LogList, LogListContext, useNodeLogFeed } from "./session/logList";
import type { PanelId } from "./session/panelId";
import { WalletKeeper, WalletSessionProvider, useUnlocked } from "./session/walletSession";
import { Button, CentredView, useRevealed } from "./widgets";

const LOCK_POLL_MS = 3_000;

interface BetaDialog {
  open: boolean;
  limit: number;
  current: number;
}

const PYTHON_NOTE = "Python deps install had errors. Some work order types may not be available. Re-run from the menu to retry.";

export default function App() {
  const [phase, move] = useReducer(step, "checking");
  // The pass phrase goes to the keeper and stays there; the page keeps only the address.
  const [wallet] = useState(() => new WalletKeeper());
  const [walletAddress, setWalletAddress] = useState<string | null>(null);
  const unlocked = useUnlocked(wallet);
  const [activePanel, setActivePanel] = useState<PanelId>("my-node");
  const [beta, setBeta] = useState<BetaDialog>({ open: false, limit: 0, current: 0 });
  const [logList] = useState(() => new LogList());
  const mainRef = useRef<HTMLElement>(null);

  const update = useUpdateChecker();
  const externalLock = useExternalLock(LOCK_POLL_MS);
  const boot = useBoot(phase, move);
  const node = useNodeState(phase === "unlocked" || phase === "needs-activation");

  useNodeLogFeed(logList);
  useEffect(() => logList.onBetaLimitLine(() => setBeta({ open: true, limit: 0, current: 0 })), [logList]);

  const control = useNodeControl({
    wallet,
    setStatus: node.setStatus,
    move,
    reinstall: boot.reinstall,
    refreshLock: externalLock.refresh,
    onBetaLimit: useCallback((limit: number, current: number) => setBeta({ open: true, limit, current }), []),
  });

  // ---- first-run hand-backs
  const holdWallet = useCallback(
    (pass: string, address: string) => {
      wallet.hold(pass);
      setWalletAddress(address);
    },
    [wallet],
  );

  const onUnlock = useCallback(
    (pass: string, address: string) => {
      holdWallet(pass, address);
      move({ type: "unlocked" });
      commands.fetch_chain_info().then(
        (info) => {
          if (needsActivation(info)) move({ type: "needs-activation" });
        },
        (e: unknown) => console.warn("[unlock] background chain-info check failed:", errorText(e)),
      );
    },
    [holdWallet],
  );

  const onCreated = useCallback(
    (pass: string, address: string) => {
      holdWallet(pass, address);
      move({ type: "created" });
    },
    [holdWallet],
  );

  const { start } = control;
  const onActivated = useCallback(() => {
    move({ type: "activated" });
    void start();
  }, [start]);

  const closeBeta = useCallback(() => setBeta((b) => ({ ...b, open: false })), []);
  const openLogs = useCallback(() => setActivePanel("logs"), []);

  useEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [activePanel]);

  // Every start leads to the main layout: its chunk loads once the first screen is up.
  useEffect(() => {
    void mainViews.load();
  }, []);

  // ---- views
  const pythonNote = boot.python.terminal === "error" && (
    <div className="mx-auto mt-6 max-w-2xl rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-xs text-amber-200">{PYTHON_NOTE}</div>
  );

  switch (phase) {
    case "checking":
      return (
        <CentredView>
          <main className="flex flex-col items-center gap-2">
            <p role="status" className="text-[var(--text-secondary)]">
              Checking wallet…
            </p>
            {boot.walletCheckError != null && (
              <>
                <p role="alert" className="max-w-md whitespace-pre-wrap text-center text-xs text-red-400">
                  {boot.walletCheckError}
                </p>
                <Button variant="secondary" size="sm" onClick={boot.retryWalletCheck}>
                  Try again
                </Button>
              </>
            )}
          </main>
        </CentredView>
      );
    case "installing-node":
      return (
        <InstallScreen
          message={boot.installMessage}
          error={boot.installError}
          phases={boot.python.entries}
          terminal={boot.python.terminal}
          onDismiss={boot.dismissInstallError}
        />
      );
    case "needs-create": {
      const { CreateNodeScreen } = use(firstRunViews.load());
      return (
        <CentredView>
          <CreateNodeScreen onCreated={onCreated} />
          {pythonNote}
        </CentredView>
      );
    }
    case "needs-unlock":
      return (
        <CentredView>
          <UnlockScreen onUnlock={onUnlock} />
          {pythonNote}
        </CentredView>
      );
    case "needs-activation":
    case "unlocked":
      break;
  }

  const { BetaLimitModal, LockBanner, Sidebar, UpdateBanner, renderPanel } = use(mainViews.load());
  const betaModal = <BetaLimitModal open={beta.open} onClose={closeBeta} limit={beta.limit} current={beta.current} />;
  if (phase === "needs-activation" && walletAddress != null && unlocked) {
    const { ActivationScreen } = use(firstRunViews.load());
    return (
      <>
        {betaModal}
        <CentredView>
          <ActivationScreen walletAddress={walletAddress} onActivated={onActivated} />
        </CentredView>
      </>
    );
  }

  const lock = externalLock.lock;
  const panelProps: PanelProps = {
    status: node.status,
    chainInfo: node.chainInfo,
    onStart: control.start,
    onStop: control.stop,
    onRefresh: node.refreshChain,
    onOpenLogs: openLogs,
    startDisabled: lock != null,
  };

  return (
    <WalletSessionProvider keeper={wallet}>
      <LogListContext.Provider value={logList}>
        <div className="flex h-full font-mono">
          {betaModal}
          <Sidebar activePanel={activePanel} onPanelChange={setActivePanel} nodeRunning={node.status.running} />
          {/* A column: the Logs panel takes the height that the banners above it leave. */}
          {/* The scroll bar always holds its room (its track is transparent, and it has no thumb while
              nothing scrolls), so a panel that fits is as wide as one that scrolls. WebKitGTK reserves
              no gutter for scrollbar-gutter: its overlay scroll bar theme is 0 px thick. */}
          <main ref={mainRef} className="flex min-w-0 flex-1 flex-col overflow-y-scroll p-6">
            {update.available && (
              <UpdateBanner
                version={update.version}
                installing={update.installing}
                error={update.error}
                onInstall={() => void update.installUpdate()}
                onDismiss={update.dismiss}
              />
            )}
            {lock != null && <LockBanner lock={lock} onTakeOver={control.releaseLock} onCleanStale={control.releaseLock} />}
            {control.startError != null && lock == null && <StartErrorAlert error={control.startError} onDismiss={control.clearStartError} />}
            {renderPanel(activePanel, panelProps)}
          </main>
        </div>
      </LogListContext.Provider>
    </WalletSessionProvider>
  );
}

/** Stands at the top of the main area; a start pressed further down scrolls it into view. */
function StartErrorAlert({ error, onDismiss }: { error: string; onDismiss: () => void }) {
  const ref = useRevealed<HTMLDivElement>();
  return (
    <div ref={ref} role="alert" className="mb-4 flex items-start gap-3 rounded-xl border border-red-500/30 bg-red-500/10 px-4 py-3 text-sm">
      <div className="min-w-0 flex-1">
        <div className="font-semibold text-red-300">Could not start node</div>
        <div className="whitespace-pre-wrap text-xs [overflow-wrap:anywhere] text-red-200">{error}</div>
      </div>
      <Button variant="ghost" size="sm" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  );
}
