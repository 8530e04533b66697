import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { BetaLimitModal } from "./BetaLimitModal";
import { CliUpdateOverlay } from "./CliUpdateOverlay";
import { LockBanner } from "./LockBanner";
import { UpdateBanner } from "./UpdateBanner";
import { UPDATE_CHECK_INTERVAL_MS, UPDATE_WITHDRAWN, useUpdateChecker } from "./useUpdateChecker";
import { useExternalLock } from "./useExternalLock";
import { installNode } from "../native/install";
import type { ExternalLockInfo } from "../native/types";
import { deferred, fakeNative, settle } from "../test/fakeNative";
import { removeTransport } from "../test/transport";

afterEach(() => {
  vi.useRealTimers();
  removeTransport();
  vi.restoreAllMocks();
});

describe("BetaLimitModal", () => {
  it.each([
    ["a log line (limit 0)", 0, 0, " The beta tester limit has been reached.", null],
    ["the capacity check", 100, 100, " The maximum of 100 nodes has been reached.", "100 / 100 nodes registered"],
    ["the capacity check without a count", 100, 0, " The maximum of 100 nodes has been reached.", null],
  ])("opened by %s", (_name, limit, current, middle, count) => {
    render(<BetaLimitModal open onClose={() => {}} limit={limit} current={current} />);
    const dialog = screen.getByRole("dialog", { name: "Beta tester limit reached" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(
      screen.getByText(
        `Corvantis is currently in closed beta on Solana devnet.${middle} Please check back later — Corvantis will be available on mainnet soon.`,
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/nodes registered/)?.textContent ?? null).toBe(count);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "OK" }));
  });

  it("Enter closes it without pressing the control that has focus; Escape closes it too", () => {
    const onClose = vi.fn();
    const other = vi.fn();
    const { rerender } = render(
      <>
        <button onClick={other}>Other</button>
        <BetaLimitModal open onClose={onClose} limit={0} current={0} />
      </>,
    );
    const otherButton = screen.getByRole("button", { name: "Other" });
    otherButton.focus();
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    otherButton.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.keyDown(window, { key: "a" });
    expect(onClose).toHaveBeenCalledTimes(2);
    rerender(
      <>
        <button onClick={other}>Other</button>
        <BetaLimitModal open={false} onClose={onClose} limit={0} current={0} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Enter" });
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(other).not.toHaveBeenCalled();
  });

  it("is the platform's modal dialog, so the page behind it is inert while it shows", () => {
    const showModal = vi.spyOn(HTMLDialogElement.prototype, "showModal");
    const { rerender } = render(<BetaLimitModal open onClose={() => {}} limit={0} current={0} />);
    const dialog = screen.getByRole("dialog") as HTMLDialogElement;
    expect(dialog.tagName).toBe("DIALOG");
    expect(showModal).toHaveBeenCalledTimes(1);
    expect(dialog.open).toBe(true);
    expect(dialog.contains(document.activeElement)).toBe(true);
    rerender(<BetaLimitModal open={false} onClose={() => {}} limit={0} current={0} />);
    expect(dialog.open).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a backdrop click closes it, a click inside the card does not", () => {
    const onClose = vi.fn();
    render(<BetaLimitModal open onClose={onClose} limit={0} current={0} />);
    fireEvent.click(screen.getByText("Beta tester limit reached"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

const lockOf = (over: Partial<ExternalLockInfo>): ExternalLockInfo => ({ pid: 4242, source: "cli", startedAt: "2026-01-01T00:00:00Z", ageSeconds: 3660, isAlive: true, ...over });

describe("LockBanner", () => {
  it.each([
    ["stale whatever its source", { isAlive: false, source: "ui" }, "Stale lock detected", "Previous node (PID 4242) crashed without cleanup", "Clean lock", "stale"],
    ["another window", { source: "ui" }, "Node running in another window", "PID 4242 · running for 1h 1m", "Stop other window", "take"],
    ["the command line", { source: "cli" }, "Node already running from CLI", "PID 4242 · running for 1h 1m", "Take over", "take"],
    ["an unknown source", { source: "unknown" }, "Node already running from CLI", "PID 4242 · running for 1h 1m", "Take over", "take"],
  ])("%s", (_name, over, title, detail, button, action) => {
    const onTakeOver = vi.fn();
    const onCleanStale = vi.fn();
    render(<LockBanner lock={lockOf(over)} onTakeOver={onTakeOver} onCleanStale={onCleanStale} />);
    const alert = screen.getByRole("alert");
    expect(alert.getAttribute("aria-live")).toBe("polite");
    expect(screen.getByText(title)).toBeTruthy();
    expect(alert.textContent).toContain(detail);
    if (action === "take") expect(alert.querySelector("time")!.getAttribute("datetime")).toBe("2026-01-01T00:00:00Z");
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect((action === "stale" ? onCleanStale : onTakeOver).mock.calls).toHaveLength(1);
    expect((action === "stale" ? onTakeOver : onCleanStale).mock.calls).toHaveLength(0);
  });

  it("ignores presses while its call runs and frees itself when the call fails", async () => {
    const call = deferred();
    const onTakeOver = vi.fn(() => call.promise);
    render(<LockBanner lock={lockOf({})} onTakeOver={onTakeOver} onCleanStale={() => {}} />);
    const button = screen.getByRole("button", { name: "Take over" }) as HTMLButtonElement;
    fireEvent.click(button);
    fireEvent.click(button);
    expect(onTakeOver).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(true);
    call.reject(new Error("kill failed"));
    await settle();
    expect(button.disabled).toBe(false);
  });
});

describe("UpdateBanner", () => {
  it.each([
    [{ version: "1.2.3", installing: false, error: null }, "Version 1.2.3 is available.", true],
    [{ version: null, installing: false, error: null }, "Version ? is available.", true],
    [{ version: "1.2.3", installing: false, error: "bad signature" }, "Update failed: bad signature", true],
    [{ version: "1.2.3", installing: true, error: null }, "Installing update...", false],
  ])("%j", (props, text, buttons) => {
    render(<UpdateBanner {...props} onInstall={() => {}} onDismiss={() => {}} />);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Update & Restart" }) != null).toBe(buttons);
    expect(screen.queryByRole("button", { name: "Dismiss" })?.getAttribute("title") ?? null).toBe(buttons ? "Dismiss" : null);
  });
});

describe("useUpdateChecker", () => {
  it("checks at once and every 30 minutes, and stays quiet while installing", async () => {
    vi.useFakeTimers();
    const install = deferred();
    const native = fakeNative({
      "plugin:updater|check": () => ({ version: "0.9.0", body: "notes", date: "x" }),
      "plugin:updater|download_and_install": () => install.promise,
      "plugin:process|restart": () => null,
    });
    const { result } = renderHook(() => useUpdateChecker());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toMatchObject({ available: true, version: "0.9.0", body: "notes", installing: false, error: null });
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(native.count("plugin:updater|check")).toBe(2);
    void act(() => void result.current.installUpdate());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.installing).toBe(true);
    expect(native.count("plugin:updater|check")).toBe(3);
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2));
    expect(native.count("plugin:updater|check")).toBe(3);
    install.resolve(null);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(native.names().slice(-2)).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
  });

  it("a failing check is logged and changes nothing", async () => {
    fakeNative({ "plugin:updater|check": () => { throw new Error("not implemented"); } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { result } = renderHook(() => useUpdateChecker());
    await settle();
    expect(warn).toHaveBeenCalledWith("[UpdateChecker] check failed:", expect.any(Error));
    expect(result.current.available).toBe(false);
  });

  type Plan = { check: Array<{ version: string } | null>; install?: string; restart?: string };
  it.each<[string, Plan, string]>([
    ["the re-check finds nothing", { check: [{ version: "0.9.0" }, null] }, UPDATE_WITHDRAWN],
    ["the download fails", { check: [{ version: "0.9.0" }, { version: "0.9.0" }], install: "signature mismatch" }, "signature mismatch"],
    ["the restart fails", { check: [{ version: "0.9.0" }, { version: "0.9.0" }], restart: "exec failed" }, "exec failed"],
  ])("leaves Installing when %s", async (_name, plan, error) => {
    const checks = [...plan.check];
    fakeNative({
      "plugin:updater|check": () => checks.shift() ?? null,
      "plugin:updater|download_and_install": () => {
        if (plan.install) throw new Error(plan.install);
      },
      "plugin:process|restart": () => {
        if (plan.restart) throw new Error(plan.restart);
      },
    });
    const { result } = renderHook(() => useUpdateChecker());
    await settle();
    await act(() => result.current.installUpdate());
    expect(result.current).toMatchObject({ available: true, installing: false, error });
    act(() => result.current.dismiss());
    expect(result.current).toMatchObject({ available: false, installing: false, error: null, version: null });
  });
});

describe("useExternalLock", () => {
  it("polls every interval and keeps only the newest answer", async () => {
    vi.useFakeTimers();
    const answers: Array<ReturnType<typeof deferred>> = [];
    const native = fakeNative({
      check_external_lock: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    const { result, unmount } = renderHook(() => useExternalLock(3000));
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(native.count("check_external_lock")).toBe(2);
    // The newer answer (no lock) lands first; the older one (a lock) must not bring the banner back.
    answers[1]!.resolve(null);
    answers[0]!.resolve(lockOf({}));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.lock).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    answers[2]!.resolve(lockOf({ pid: 7 }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.lock?.pid).toBe(7);
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(9000));
    expect(native.count("check_external_lock")).toBe(3);
  });

  it("a failed check counts as no lock", async () => {
    let fail = false;
    fakeNative({
      check_external_lock: () => {
        if (fail) throw new Error("state busy");
        return lockOf({});
      },
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { result } = renderHook(() => useExternalLock(3000));
    await settle();
    expect(result.current.lock?.pid).toBe(4242);
    fail = true;
    await act(() => result.current.refresh());
    expect(result.current.lock).toBeNull();
    expect(warn).toHaveBeenCalledWith("[useExternalLock] check_external_lock failed:", "state busy");
  });
});

describe("CliUpdateOverlay", () => {
  it.each([
    ["already-installed", false],
    ["upgrading", true],
    ["downloading-node", true],
    ["node-ready", true],
    ["starting", true],
    ["complete", false],
  ])("phase %s shows the overlay: %s", (phase, shown) => {
    const native = fakeNative({});
    render(<CliUpdateOverlay />);
    expect(screen.queryByText("Updating node CLI")).toBeNull();
    native.emit("install-progress", { phase, message: `msg ${phase}` });
    expect(screen.queryByText("Updating node CLI") != null).toBe(shown);
    expect(screen.queryByText(`msg ${phase}`) != null).toBe(shown);
  });

  it("comes down when the installation fails and stays down until the next run", async () => {
    const native = fakeNative({ install_corvantis_node: () => { throw new Error("npm install failed"); } });
    render(<CliUpdateOverlay />);
    native.emit("install-progress", { phase: "upgrading", message: "Upgrading…" });
    expect(screen.getByText("Updating node CLI")).toBeTruthy();
    await act(() => installNode().catch(() => {}));
    expect(screen.queryByText("Updating node CLI")).toBeNull();
    native.emit("install-progress", { phase: "starting", message: "late event" });
    expect(screen.queryByText("Updating node CLI")).toBeNull();
    native.handlers.install_corvantis_node = () => "/root";
    const run = installNode();
    native.emit("install-progress", { phase: "upgrading", message: "again" });
    expect(screen.getByText("again")).toBeTruthy();
    // A run that succeeds but whose "complete" event went missing does not leave the overlay up either.
    await act(() => run);
    expect(screen.queryByText("Updating node CLI")).toBeNull();
  });
});
