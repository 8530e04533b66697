import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import App from "./App";
import { firstRunViews, mainViews } from "./chunks";
import type { PanelProps } from "./panels/contract";
import { deferred, fakeNative, type CommandHandler } from "./test/fakeNative";
import { removeTransport } from "./test/transport";
import type { ChainInfo, LogLine, NodeStatus } from "./native/types";
import type { WalletSession } from "./session/walletSession";
import { EMPTY_STATUS } from "./native/types";
import { chain as panelChain } from "./panels/testData";

// The panels are another module's business; a probe records what the shell hands them.
const probe = vi.hoisted(() => ({ props: null as PanelProps | null, id: "", logs: [] as readonly LogLine[], renders: 0, session: null as WalletSession | null }));
vi.mock("./panels", async () => {
  const { useLogLines } = await import("./session/logList");
  const { useWalletSession } = await import("./session/walletSession");
  function LogProbe() {
    probe.logs = useLogLines();
    probe.session = useWalletSession();
    return null;
  }
  return {
    renderPanel: (id: string, props: PanelProps) => {
      probe.props = props;
      probe.id = id;
      probe.renders++;
      return (
        <>
          <h1>{`panel ${id}`}</h1>
          <LogProbe />
        </>
      );
    },
  };
});

const NODE: NodeStatus = EMPTY_STATUS;
const chain = (over: Partial<ChainInfo> = {}): ChainInfo =>
  panelChain({ wallet: "WalletAddr", sol: 1, vyr: 20, staked: 5, tier: 2, nodeName: "n", ...over });

function native(over: Record<string, CommandHandler> = {}) {
  return fakeNative({
    install_corvantis_node: () => "/pkg",
    install_python_deps: () => "install-deps completed successfully",
    wallet_exists: () => ({ exists: true, wallet_path: "/w", config_exists: true }),
    check_external_lock: () => null,
    "plugin:updater|check": () => null,
    fetch_chain_info: () => chain(),
    unlock_wallet: () => ({ success: true, wallet_address: "WalletAddr", error_code: null, error_message: null }),
    check_capacity: () => ({ limit: 100, current: 3, accepting: true }),
    start_node: () => ({ ...NODE, running: true, pid: 77 }),
    node_status: () => ({ ...NODE, running: true, pid: 77 }),
    stop_node: () => true,
    force_release_lock: () => null,
    ...over,
  });
}

/** Lets promise chains and due timers run, with real or fake timers. */
async function flush(ms = 0) {
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(i === 0 ? ms : 0);
      else await new Promise((r) => setTimeout(r, 0));
    });
  }
}

function renderApp() {
  return render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

async function unlock(n: ReturnType<typeof native>) {
  renderApp();
  await flush();
  fireEvent.change(screen.getByLabelText("Vault passphrase"), { target: { value: "pass phrase 12" } });
  fireEvent.click(screen.getByRole("button", { name: "Unlock Node" }));
  await flush();
  return n;
}

// The views' chunks are in before any render, as in the window a moment after the first screen
// (chunks.test.tsx covers a render that comes first).
beforeAll(async () => {
  await Promise.all([mainViews.load(), firstRunViews.load()]);
});

beforeEach(() => {
  probe.props = null;
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  removeTransport();
  vi.restoreAllMocks();
});

describe("boot", () => {
  it.each([
    ["a wallet", () => ({ exists: true, wallet_path: "", config_exists: true }), "Unlock your node to begin"],
    ["no wallet", () => ({ exists: false, wallet_path: "", config_exists: false }), "Create Your Node"],
  ])("installs, then the Python step once, then checks the wallet: %s", async (_name, walletExists, text) => {
    const n = native({ wallet_exists: walletExists });
    renderApp();
    await flush();
    expect(n.names().filter((c) => !["check_external_lock", "plugin:updater|check"].includes(c))).toEqual([
      "install_corvantis_node",
      "install_python_deps",
      "wallet_exists",
    ]);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("a failed wallet check shows the error with a retry and never offers creation", async () => {
    let answers = 0;
    const n = native({
      wallet_exists: () => {
        if (++answers < 3) throw new Error("home unreadable");
        return { exists: true, wallet_path: "", config_exists: true };
      },
    });
    renderApp();
    await flush();
    expect(screen.getByText("home unreadable")).toBeTruthy();
    expect(screen.queryByText("Create Your Node")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await flush();
    expect(n.count("wallet_exists")).toBe(2);
    expect(screen.getByText("home unreadable")).toBeTruthy();
    expect(screen.queryByText("Create Your Node")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await flush();
    expect(n.count("wallet_exists")).toBe(3);
    expect(screen.queryByText("home unreadable")).toBeNull();
    expect(screen.getByText("Unlock your node to begin")).toBeTruthy();
  });

  it("a failed wallet check after Dismiss also waits for a retry", async () => {
    const n = native({
      install_corvantis_node: () => {
        throw new Error("offline");
      },
      install_python_deps: () => new Promise(() => {}),
      wallet_exists: () => {
        throw new Error("permission denied");
      },
    });
    renderApp();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await flush();
    expect(n.count("wallet_exists")).toBe(1);
    expect(screen.getByText("permission denied")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
    expect(screen.queryByText("Create Your Node")).toBeNull();
  });

  it("shows the progress and waits for the Python step before the wallet check", async () => {
    const python = deferred();
    const n = native({ install_python_deps: () => python.promise });
    renderApp();
    expect(screen.getByText("Checking @corvantis-network/node CLI…")).toBeTruthy();
    n.emit("install-progress", { phase: "upgrading", message: "Upgrading CLI 1.0 → 1.1" });
    expect(screen.getByText("Setting up Corvantis node")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Upgrading CLI 1.0 → 1.1");
    await flush();
    n.emit("python-install-progress", { phase: "venv", status: "running", message: "" });
    n.emit("python-install-progress", { phase: "torch", status: "running", message: "cu121" });
    n.emit("python-install-progress", { phase: "venv", status: "done", message: "" });
    const items = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(items).toEqual(["✓Creating Python venv", "⟳Installing PyTorch — cu121"]);
    expect(n.count("wallet_exists")).toBe(0);
    n.emit("python-install-progress", { phase: "complete", status: "done", message: "Python deps install finished" });
    await flush();
    expect(n.count("wallet_exists")).toBe(1);
    python.resolve("ok");
    await flush();
    expect(n.count("wallet_exists")).toBe(1);
    expect(n.count("install_python_deps")).toBe(1);
    expect(screen.getByText("Unlock your node to begin")).toBeTruthy();
  });

  it("does not wait forever when the Python step's final event never arrives", async () => {
    const n = native();
    renderApp();
    await flush();
    expect(n.count("wallet_exists")).toBe(1);
  });

  it("a skipped Python step shows only the ready line", async () => {
    const wallet = deferred();
    const n = native({ wallet_exists: () => wallet.promise });
    renderApp();
    await flush();
    n.emit("python-install-progress", { phase: "skipped", status: "skip", message: "" });
    await flush();
    expect(screen.getByText("Python environment ready")).toBeTruthy();
    expect(screen.getByRole("img", { name: "skip" }).textContent).toBe("↷");
    expect(screen.queryByText("Python environment")).toBeNull();
    wallet.resolve({ exists: true, wallet_path: "", config_exists: true });
    await flush();
    expect(screen.getByText("Unlock your node to begin")).toBeTruthy();
  });

  it("keeps the failure box until Dismiss while the Python step runs, then checks the wallet once", async () => {
    const python = deferred();
    const n = native({
      install_corvantis_node: () => {
        throw new Error("npm failed\nexit 1");
      },
      install_python_deps: () => python.promise,
      wallet_exists: () => ({ exists: false, wallet_path: "", config_exists: false }),
    });
    renderApp();
    await flush();
    expect(n.count("install_python_deps")).toBe(1);
    const box = screen.getByRole("alert");
    expect(box.textContent).toContain("Installation failed");
    expect(box.textContent).toContain("npm failed\nexit 1");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await flush();
    expect(screen.getByText("Create Your Node")).toBeTruthy();
    python.reject(new Error("install-deps exited with code 3"));
    await flush();
    expect(n.count("wallet_exists")).toBe(1);
    expect(screen.getByText(/Python deps install had errors/)).toBeTruthy();
  });

  it("a failed install during the boot shows the box only until the Python step ends", async () => {
    const n = native({
      install_corvantis_node: () => {
        throw new Error("offline");
      },
    });
    renderApp();
    await flush();
    expect(n.count("wallet_exists")).toBe(1);
    expect(screen.getByText("Unlock your node to begin")).toBeTruthy();
  });
});

describe("native events", () => {
  it("keeps the last 2,000 log lines in order, merged per burst", async () => {
    const n = await unlock(native());
    for (let i = 0; i < 2001; i++) n.emit("node-log", { timestamp: "t", level: "info", message: `line ${i}` });
    await flush();
    const logs = probe.logs;
    expect(logs).toHaveLength(2000);
    expect(logs[0]!.message).toBe("line 1");
    expect(logs[1999]!.message).toBe("line 2000");
  });

  it("a burst of log lines reaches the log list without rendering the page again", async () => {
    const n = await unlock(native());
    const before = probe.renders;
    for (let i = 0; i < 50; i++) n.emit("node-log", { timestamp: "t", level: "info", message: `line ${i}` });
    await flush();
    expect(probe.logs).toHaveLength(50);
    expect(probe.renders).toBe(before);
  });

  it.each([
    ["[BETA_LIMIT_REACHED] coordinator full", true],
    ["peer said [BETA_LIMIT_REACHED]", false],
  ])("a log line %j opens the beta dialog: %s", async (message, opens) => {
    const n = await unlock(native());
    n.emit("node-log", { timestamp: "t", level: "warn", message });
    expect(screen.queryByRole("dialog") != null).toBe(opens);
    if (opens) {
      expect(screen.getByText(/The beta tester limit has been reached\./)).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "OK" }));
      expect(screen.queryByRole("dialog")).toBeNull();
    }
  });
});

describe("unlocking and activation", () => {
  it.each([
    [0.0005, false, "needs activation"],
    [0.0005, true, "stays"],
    [0.002, false, "stays"],
  ])("sol %s with token account %s %s", async (sol, tokenAccountExists, outcome) => {
    await unlock(native({ fetch_chain_info: () => chain({ sol, tokenAccountExists }) }));
    expect(screen.queryByText("Activate Your Node") != null).toBe(outcome === "needs activation");
  });

  it("a failed background check leaves the main layout", async () => {
    await unlock(
      native({
        fetch_chain_info: () => {
          throw new Error("rpc");
        },
      }),
    );
    expect(console.warn).toHaveBeenCalledWith("[unlock] background chain-info check failed:", "rpc");
    expect(screen.getByText("panel my-node")).toBeTruthy();
  });

  it("after creation: activation, then the main layout and one start", async () => {
    vi.useFakeTimers();
    let sol = 0;
    const n = native({
      wallet_exists: () => ({ exists: false, wallet_path: "", config_exists: false }),
      create_wallet: () => ({ success: true, wallet_address: "NewAddr", error_code: null, error_message: null }),
      set_ui_settings: () => ({}),
      fetch_chain_info: () => chain({ sol, tokenAccountExists: false }),
    });
    renderApp();
    await flush();
    fireEvent.change(screen.getByLabelText("Node Name"), { target: { value: "N" } });
    fireEvent.change(screen.getByLabelText("Wallet Password"), { target: { value: "12345678" } });
    fireEvent.change(screen.getByLabelText("Confirm Password"), { target: { value: "12345678" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Node" }));
    await flush();
    expect(screen.getByText("Activate Your Node")).toBeTruthy();
    expect((screen.getByLabelText("Your Wallet Address") as HTMLInputElement).value).toBe("NewAddr");
    sol = 0.5;
    await flush(10_000);
    await flush(1_200);
    expect(screen.getByText("panel my-node")).toBeTruthy();
    expect(n.count("start_node")).toBe(1);
    expect(n.calls.find((c) => c.cmd === "start_node")!.args).toEqual({ password: "12345678" });
    expect(screen.getByText("Node Online")).toBeTruthy();
  });
});

describe("wallet session", () => {
  it("the panels run wallet commands with the held pass phrase but never receive it", async () => {
    const n = await unlock(native({ run_command: () => ({ success: true, output: "ok", error: null }) }));
    expect(JSON.stringify(probe.props)).not.toContain("pass phrase 12");
    expect(probe.session!.unlocked).toBe(true);
    await act(() => probe.session!.runWalletCommand("claim-rewards", []));
    expect(n.calls.find((c) => c.cmd === "run_command")!.args).toEqual({ command: "claim-rewards", args: [], password: "pass phrase 12" });
  });
});

describe("node actions", () => {
  it("starts, polls the status every 5 s and stops", async () => {
    vi.useFakeTimers();
    const n = await unlock(native());
    expect(screen.getByText("Node Offline")).toBeTruthy();
    await act(() => probe.props!.onStart());
    expect(n.names().filter((c) => c === "check_capacity" || c === "start_node")).toEqual(["check_capacity", "start_node"]);
    expect(screen.getByText("Node Online")).toBeTruthy();
    expect(probe.props!.status).toMatchObject({ pid: 77, wallet: "WalletAddr", balance_vyr: 20 });
    n.handlers.node_status = () => ({ ...NODE, running: true, pid: 78 });
    await flush(5_000);
    expect(n.count("node_status")).toBe(1);
    expect(probe.props!.status.pid).toBe(78);
    await act(() => probe.props!.onStop());
    expect(screen.getByText("Node Offline")).toBeTruthy();
    expect(probe.props!.status.pid).toBeNull();
    await flush(20_000);
    expect(n.count("node_status")).toBe(1);
  });

  it("a full coordinator opens the dialog with its numbers and never starts", async () => {
    const n = await unlock(native({ check_capacity: () => ({ limit: 100, current: 100, accepting: false }) }));
    await act(() => probe.props!.onStart());
    expect(n.count("start_node")).toBe(0);
    expect(screen.getByText("100 / 100 nodes registered")).toBeTruthy();
  });

  it("an unreachable coordinator does not block the start; a second start while one runs does nothing", async () => {
    const started = deferred();
    const n = await unlock(
      native({
        check_capacity: () => {
          throw new Error("unreachable");
        },
        start_node: () => started.promise,
      }),
    );
    const first = probe.props!.onStart();
    await flush();
    await act(() => probe.props!.onStart());
    expect(n.count("check_capacity")).toBe(1);
    expect(n.count("start_node")).toBe(1);
    started.resolve({ ...NODE, running: true, pid: 5 });
    await act(() => first);
    expect(console.warn).toHaveBeenCalledWith("check_capacity failed; proceeding to start_node");
  });

  it("reinstalls on ERR_CLI_MISSING and starts again", async () => {
    const install = deferred();
    let installs = 0;
    let starts = 0;
    const n = await unlock(
      native({
        install_corvantis_node: () => (++installs === 1 ? "/pkg" : install.promise),
        start_node: () => {
          if (++starts === 1) throw new Error("ERR_CLI_MISSING: not installed");
          return { ...NODE, running: true, pid: 9 };
        },
      }),
    );
    const run = probe.props!.onStart();
    await flush();
    expect(screen.getByText("Preparing installer…")).toBeTruthy();
    install.resolve("/pkg");
    await act(() => run);
    await flush();
    expect(n.count("start_node")).toBe(2);
    expect(n.count("wallet_exists")).toBe(1);
    expect(screen.getByText("Node Online")).toBeTruthy();
  });

  it("a failed reinstall shows the failure box, and Dismiss goes back to the wallet screens", async () => {
    let installs = 0;
    const n = await unlock(
      native({
        install_corvantis_node: () => {
          if (++installs > 1) throw new Error("registry unreachable");
          return "/pkg";
        },
        start_node: () => {
          throw new Error("ERR_CLI_MISSING");
        },
      }),
    );
    await act(() => probe.props!.onStart());
    expect(screen.getByRole("alert").textContent).toContain("registry unreachable");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await flush();
    expect(n.count("wallet_exists")).toBe(2);
    expect(screen.getByText("Unlock your node to begin")).toBeTruthy();
  });

  it("any other start failure shows the alert and refreshes the lock", async () => {
    const n = await unlock(
      native({
        start_node: () => {
          throw new Error("spawn failed\nENOENT");
        },
      }),
    );
    const before = n.count("check_external_lock");
    await act(() => probe.props!.onStart());
    expect(n.count("check_external_lock")).toBe(before + 1);
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Could not start node");
    expect(alert.textContent).toContain("spawn failed\nENOENT");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Could not start node")).toBeNull();
  });

  it("a start error waits behind the lock banner and reappears when the lock goes", async () => {
    vi.useFakeTimers();
    const lock = { pid: 12, source: "cli", startedAt: "s", ageSeconds: 5, isAlive: true };
    const n = await unlock(
      native({
        check_external_lock: () => lock,
        force_release_lock: () => {
          throw new Error("kill denied");
        },
      }),
    );
    expect(screen.getByText("Node already running from CLI")).toBeTruthy();
    expect(probe.props!.startDisabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Take over" }));
    await flush();
    expect(n.count("force_release_lock")).toBe(1);
    expect(screen.queryByText("Could not start node")).toBeNull();
    n.handlers.check_external_lock = () => null;
    await flush(3_000);
    expect(screen.queryByText("Node already running from CLI")).toBeNull();
    expect(screen.getByText("kill denied")).toBeTruthy();
    expect(probe.props!.startDisabled).toBe(false);
  });

  it("a successful release clears the start error", async () => {
    const n = await unlock(
      native({
        start_node: () => {
          throw new Error("held");
        },
      }),
    );
    await act(() => probe.props!.onStart());
    n.handlers.check_external_lock = () => ({ pid: 3, source: "ui", startedAt: "s", ageSeconds: 1, isAlive: false });
    await act(() => probe.props!.onStart());
    fireEvent.click(screen.getByRole("button", { name: "Clean lock" }));
    n.handlers.check_external_lock = () => null;
    await flush();
    expect(n.count("force_release_lock")).toBe(1);
    expect(screen.queryByText("Stale lock detected")).toBeNull();
    expect(screen.queryByText("Could not start node")).toBeNull();
  });

  it("the chain refresh fills the status record and keeps a known wallet", async () => {
    const n = await unlock(native());
    expect(probe.props!.status).toMatchObject({ wallet: "WalletAddr", tier: 2, balance_sol: 1, balance_vyr: 20, staked_vyr: 5 });
    n.handlers.fetch_chain_info = () => chain({ wallet: null, tier: null, sol: 3 });
    const info = await act(() => probe.props!.onRefresh());
    expect(info?.sol).toBe(3);
    expect(probe.props!.chainInfo?.sol).toBe(3);
    expect(probe.props!.status).toMatchObject({ wallet: "WalletAddr", tier: 2, balance_sol: 3 });
    n.handlers.fetch_chain_info = () => {
      throw new Error("rpc");
    };
    await expect(act(() => probe.props!.onRefresh())).resolves.toBeUndefined();
    expect(probe.props!.chainInfo?.sol).toBe(3);
  });

  it("polls the chain every 15 s only while unlocked", async () => {
    vi.useFakeTimers();
    const n = await unlock(native());
    const base = n.count("fetch_chain_info");
    await flush(15_000);
    expect(n.count("fetch_chain_info")).toBe(base + 1);
  });

  it("switching panels shows the panel and scrolls the main area to the top", async () => {
    await unlock(native());
    const main = screen.getByText("panel my-node").closest("main")!;
    main.scrollTop = 400;
    fireEvent.click(screen.getByRole("button", { name: "Logs" }));
    expect(screen.getByText("panel logs")).toBeTruthy();
    expect(main.scrollTop).toBe(0);
    act(() => probe.props!.onOpenLogs());
    expect(screen.getByRole("button", { name: "Logs" }).getAttribute("aria-current")).toBe("page");
  });
});

describe("update banner in the main layout", () => {
  it("shows a found update and hides it on Dismiss", async () => {
    await unlock(native({ "plugin:updater|check": () => ({ version: "0.9.1", body: "" }) }));
    expect(screen.getByText("Version 0.9.1 is available.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Version 0.9.1 is available.")).toBeNull();
  });
});
