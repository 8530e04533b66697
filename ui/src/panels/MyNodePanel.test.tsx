import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MyNodePanel, type MyNodePanelProps } from "./MyNodePanel";
import { SystemPanel } from "./SystemPanel";
import { deferred, fakeNative, settle } from "../test/fakeNative";
import { removeTransport } from "../test/transport";
import { bySubcommand, chain, failed, ok, status } from "./testData";
import type { SystemInfo } from "../native/types";
import { renderInSession } from "../test/session";
import type { ReactElement } from "react";

const renderPanel = (ui: ReactElement, passPhrase: string | null = "pass phrase") => renderInSession(ui, passPhrase);

// Rendering in jsdom is slow on a busy machine; these tests measure behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  removeTransport();
  vi.restoreAllMocks();
});

function props(over: Partial<MyNodePanelProps> = {}): MyNodePanelProps {
  return {
    chainInfo: null,
    status: status(),
    onStart: vi.fn(async () => {}),
    onStop: vi.fn(async () => {}),
    onOpenLogs: vi.fn(),
    onRefresh: vi.fn(async () => undefined),
    ...over,
  };
}

const claimButton = () => screen.getByRole("button", { name: /^Claim/ });
const tile = (name: string) => screen.getByRole("group", { name });

describe("MyNodePanel", () => {
  it("shows the defaults before any chain information", () => {
    renderPanel(<MyNodePanel {...props()} />);
    expect(screen.getByRole("heading", { name: "Unknown Node" })).toBeTruthy();
    expect(within(tile("VTier")).getByText("0")).toBeTruthy();
    expect(within(tile("VTier")).getByText("Free")).toBeTruthy();
    for (const name of ["Presence", "Wins", "Submissions"]) expect(within(tile(name)).getByText("0")).toBeTruthy();
    expect(screen.getByText("0 VYR")).toBeTruthy();
    expect((claimButton() as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/^Total claimed: 0 VYR \(lifetime\) ·/)).toBeTruthy();
    expect(screen.getByText("No rewards yet — start running your node!")).toBeTruthy();
    expect(within(tile("Canary Tests")).getByText("0/3 strikes")).toBeTruthy();
    expect(within(tile("Anomaly Detection")).getByText("0/3 warnings")).toBeTruthy();
    expect(within(tile("Binary Attestation")).getByText("0 failures")).toBeTruthy();
    for (const name of ["Canary Tests", "Anomaly Detection", "Binary Attestation"]) {
      expect(tile(name).dataset.status).toBe("good");
    }
    expect(screen.queryByText("Beta Tester")).toBeNull();
  });

  it("shows the figures, a tier outside 0 to 5 without sub-label, and health by threshold", () => {
    renderPanel(
      <MyNodePanel
        {...props({
          chainInfo: chain({ tier: 7, presencePoints: 12345.6, totalWins: 3, canaryStrikes: 2, anomalyWarnings: 0.5, attestationFailures: 5 }),
          status: status({ balance_vyr: 123456.789 }),
        })}
      />,
    );
    expect(screen.getByRole("heading", { name: "alpha-node" })).toBeTruthy();
    expect(within(tile("VTier")).getByText("7")).toBeTruthy();
    expect(within(tile("Presence")).getByText("12,346")).toBeTruthy();
    expect(screen.getByTitle("123456.789").textContent).toBe("123,457 VYR");
    expect(tile("Canary Tests").dataset.status).toBe("warn");
    expect(within(tile("Anomaly Detection")).getByText("0.5/3 warnings")).toBeTruthy();
    expect(tile("Anomaly Detection").dataset.status).toBe("warn");
    expect(tile("Binary Attestation").dataset.status).toBe("bad");
  });

  it("start reads Locked and is disabled under a node lock; Stop shows while running", () => {
    const p = props({ startDisabled: true });
    const { rerender } = renderPanel(<MyNodePanel {...p} />);
    const locked = screen.getByRole("button", { name: "Locked" }) as HTMLButtonElement;
    expect(locked.disabled).toBe(true);
    rerender(<MyNodePanel {...p} startDisabled={false} />, null);
    expect((screen.getByRole("button", { name: "Start Node" }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<MyNodePanel {...p} startDisabled={false} status={status({ running: true })} />);
    fireEvent.click(screen.getByRole("button", { name: "Stop Node" }));
    expect(p.onStop).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Logs" }));
    expect(p.onOpenLogs).toHaveBeenCalledTimes(1);
  });

  it("a claim with the marker shows the short signature, holds the claimed mark until the chain reports 0", async () => {
    const sig = "3Nq" + "x".repeat(77) + "TailEnd8";
    expect(sig).toHaveLength(88);
    const native = fakeNative({
      run_command: bySubcommand({ "claim-wo-rewards": () => ok(`Claiming…\n__VAULT_CLAIM_OK__ ${sig}\n`) }),
    });
    const before = chain({ vaultClaimableVyr: 42.5, rewardsByType: { research: 12.5 } });
    const p = props({ chainInfo: before });
    const { rerender } = renderPanel(<MyNodePanel {...p} />);
    expect(screen.getByText("42.5 VYR")).toBeTruthy();
    fireEvent.click(claimButton());
    await settle();
    expect(native.calls).toEqual([{ cmd: "run_command", args: { command: "claim-wo-rewards", args: [], password: "pass phrase" } }]);
    expect(screen.getByText("Claimed. Tx: 3Nqxxxxxxxxx…TailEnd8")).toBeTruthy();
    expect(p.onRefresh).toHaveBeenCalledTimes(1);
    // The chain still reports the old figure: the panel shows 0, no breakdown and the no-rewards line.
    expect(screen.getByText("0 VYR")).toBeTruthy();
    expect(screen.queryByText("Research Wins")).toBeNull();
    expect(screen.getByText("No rewards yet — start running your node!")).toBeTruthy();
    expect((claimButton() as HTMLButtonElement).disabled).toBe(true);
    rerender(<MyNodePanel {...p} chainInfo={{ ...before }} />);
    expect(screen.queryByText("Research Wins")).toBeNull();
    rerender(<MyNodePanel {...p} chainInfo={chain({ vaultClaimableVyr: 0, rewardsByType: { research: 12.5 } })} />);
    expect(screen.getByText("Research Wins")).toBeTruthy();
    expect(screen.getByText("12.50 VYR")).toBeTruthy();
  });

  it("a successful claim without the marker sets the mark but shows no signature", async () => {
    fakeNative({ run_command: bySubcommand({ "claim-wo-rewards": () => ok("done") }) });
    renderPanel(<MyNodePanel {...props({ chainInfo: chain({ vaultClaimableVyr: 1 }) })} />);
    fireEvent.click(claimButton());
    await settle();
    expect(screen.queryByText(/Claimed\. Tx:/)).toBeNull();
    expect(screen.getByText("0 VYR")).toBeTruthy();
  });

  it.each([
    ["its error", failed("vault empty", "some output"), "Claim failed: vault empty"],
    ["its output without an error", failed(null, "printed reason"), "Claim failed: printed reason"],
    ["the fallback", failed("", ""), "Claim failed: Claim failed"],
  ])("a failed claim shows %s and the button works again", async (_name, answer, shown) => {
    fakeNative({ run_command: bySubcommand({ "claim-wo-rewards": () => answer }) });
    renderPanel(<MyNodePanel {...props({ chainInfo: chain({ vaultClaimableVyr: 3 }) })} />);
    fireEvent.click(claimButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(screen.getByText("3 VYR")).toBeTruthy();
    expect((claimButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it("a rejected claim shows the native text; a second press while one runs does nothing", async () => {
    const answer = deferred<unknown>();
    const native = fakeNative({ run_command: () => answer.promise });
    renderPanel(<MyNodePanel {...props({ chainInfo: chain({ vaultClaimableVyr: 3 }) })} />);
    fireEvent.click(claimButton());
    fireEvent.click(claimButton());
    await settle();
    expect(claimButton().textContent).toBe("Claiming…");
    expect(native.count("run_command")).toBe(1);
    await act(async () => answer.reject(new Error("Command `claim-wo-rewards` timed out after 120s.")));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Claim failed: Command `claim-wo-rewards` timed out after 120s.");
  });

  it("refresh runs once at a time and both refresh controls show it", async () => {
    const done = deferred<undefined>();
    const onRefresh = vi.fn(() => done.promise);
    renderPanel(<MyNodePanel {...props({ onRefresh })} />);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
    expect((screen.getByRole("button", { name: "Refreshing…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "refreshing…" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "refreshing…" }));
    expect(onRefresh).toHaveBeenCalledTimes(1);
    await act(async () => done.resolve(undefined));
    expect(screen.getByRole("button", { name: "refresh" })).toBeTruthy();
  });
});

describe("SystemPanel", () => {
  const report: SystemInfo = {
    os: "Debian GNU/Linux 12 (bookworm)",
    cpuModel: "AMD Ryzen 7 5800X",
    cpuCores: 0,
    ramGb: 15.99,
    gpuType: null,
    gpuVramGb: null,
    recommendedTier: 7,
    hasOllama: false,
  };

  it("scans on every visit and shows the report", async () => {
    const native = fakeNative({ system_info: () => report });
    const first = render(<SystemPanel />);
    await settle();
    expect(within(tile("Operating System")).getByText(report.os)).toBeTruthy();
    expect(within(tile("CPU")).queryByText(/cores/)).toBeNull();
    expect(within(tile("Memory")).getByText("16 GB")).toBeTruthy();
    expect(within(tile("GPU")).getByText("None detected")).toBeTruthy();
    expect(within(tile("GPU")).queryByText(/VRAM/)).toBeNull();
    expect(within(tile("Recommended")).getByText("Tier 7")).toBeTruthy();
    expect(within(tile("Local Inference (Ollama)")).getByText("Not detected")).toBeTruthy();
    first.unmount();
    render(<SystemPanel />);
    await settle();
    expect(native.count("system_info")).toBe(2);
  });

  it("shows dashes before the first report, then cores and VRAM lines when given", async () => {
    const answer = deferred<SystemInfo>();
    fakeNative({ system_info: () => answer.promise });
    render(<SystemPanel />);
    await settle();
    expect(screen.getByRole("button", { name: "Scanning…" })).toBeTruthy();
    expect(within(tile("Operating System")).getByText("—")).toBeTruthy();
    expect(within(tile("Recommended")).getByText("—")).toBeTruthy();
    await act(async () =>
      answer.resolve({ ...report, cpuCores: 16, gpuType: "NVIDIA RTX 4090", gpuVramGb: 24, recommendedTier: 3, hasOllama: true }),
    );
    await settle();
    expect(within(tile("CPU")).getByText("16 cores")).toBeTruthy();
    expect(within(tile("GPU")).getByText("24 GB VRAM")).toBeTruthy();
    expect(within(tile("Recommended")).getByText("Tier 3 · 24GB GPU")).toBeTruthy();
    expect(within(tile("Local Inference (Ollama)")).getByText("Available")).toBeTruthy();
  });

  it("a failed scan shows its text and keeps the earlier report", async () => {
    let fail = false;
    fakeNative({
      system_info: () => {
        if (fail) throw new Error("system_profiler failed");
        return report;
      },
    });
    render(<SystemPanel />);
    await settle();
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("system_profiler failed");
    expect(within(tile("Operating System")).getByText(report.os)).toBeTruthy();
  });
});
