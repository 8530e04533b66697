import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { ActivationScreen } from "./ActivationScreen";
import { deferred, fakeNative, type Deferred } from "../test/fakeNative";
import { removeTransport } from "../test/transport";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeTransport();
  vi.restoreAllMocks();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("ActivationScreen", () => {
  it("checks first after 10 s, waits at exactly 0.001 SOL and activates once 1.2 s after a deposit", async () => {
    let sol = 0.001;
    const native = fakeNative({ fetch_chain_info: () => ({ sol }) });
    const onActivated = vi.fn();
    render(<ActivationScreen walletAddress="Addr" password="p" onActivated={onActivated} />);
    await advance(9_999);
    expect(native.count("fetch_chain_info")).toBe(0);
    await advance(1);
    expect(native.count("fetch_chain_info")).toBe(1);
    expect(screen.getByText("Waiting for deposit…")).toBeTruthy();
    sol = 0.0011;
    await advance(10_000);
    expect(screen.getByText("Deposit detected")).toBeTruthy();
    expect(screen.getByText("Deposit detected — activating…")).toBeTruthy();
    await advance(1_199);
    expect(onActivated).not.toHaveBeenCalled();
    await advance(1);
    expect(onActivated).toHaveBeenCalledTimes(1);
    await advance(30_000);
    expect(onActivated).toHaveBeenCalledTimes(1);
  });

  it("two pending checks that both see a deposit activate once; a failed check keeps waiting", async () => {
    const answers: Deferred<unknown>[] = [];
    fakeNative({
      fetch_chain_info: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const onActivated = vi.fn();
    render(<ActivationScreen walletAddress="Addr" password="p" onActivated={onActivated} />);
    await advance(30_000);
    expect(answers).toHaveLength(3);
    answers[0]!.reject(new Error("rpc down"));
    answers[1]!.resolve({ sol: 1 });
    answers[2]!.resolve({ sol: 2 });
    await advance(2_000);
    expect(onActivated).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith("Activation check failed:", expect.any(Error));
  });

  it("an answer after the screen left activates nothing", async () => {
    const answer = deferred();
    fakeNative({ fetch_chain_info: () => answer.promise });
    const onActivated = vi.fn();
    const { unmount } = render(<ActivationScreen walletAddress="Addr" password="p" onActivated={onActivated} />);
    await advance(10_000);
    unmount();
    answer.resolve({ sol: 5 });
    await advance(5_000);
    expect(onActivated).not.toHaveBeenCalled();
  });

  it("copies the address and shows Copied for 2 s", async () => {
    fakeNative({});
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<ActivationScreen walletAddress="Addr9" password="p" onActivated={() => {}} />);
    expect((screen.getByLabelText("Your Wallet Address") as HTMLInputElement).value).toBe("Addr9");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await advance(0);
    expect(writeText).toHaveBeenCalledWith("Addr9");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await advance(2_000);
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });

  it("logs a failed copy and keeps the button", async () => {
    fakeNative({});
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(async () => Promise.reject(new Error("denied"))) }, configurable: true });
    render(<ActivationScreen walletAddress="Addr9" password="p" onActivated={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await advance(0);
    expect(err).toHaveBeenCalledWith("Failed to copy:", expect.any(Error));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });
});
