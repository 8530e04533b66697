import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { NOT_REFLECTED_INFO, NO_PRIOR_INFO, StakePanel, type StakePanelProps } from "./StakePanel";
import { fakeNative } from "../test/fakeNative";
import { removeTransport } from "../test/transport";
import { bySubcommand, chain, failed, ok, status } from "./testData";
import type { ChainInfo } from "../native/types";
import { formatBalance } from "./format";
import { renderInSession } from "../test/session";
import { watchReveals } from "../test/reveal";
import type { ReactElement } from "react";

const renderPanel = (ui: ReactElement, passPhrase: string | null = "pass phrase") => renderInSession(ui, passPhrase);

// Rendering in jsdom is slow on a busy machine; these tests measure behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeTransport();
  vi.restoreAllMocks();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function props(over: Partial<StakePanelProps> = {}): StakePanelProps {
  return {
    status: status({ balance_vyr: 50, tier: 2 }),
    chainInfo: chain({ staked: 100, rewardsPending: 0 }),
    onRefresh: vi.fn(async () => undefined),
    ...over,
  };
}

const card = (name: string) => screen.getByRole("region", { name });
const amount = (name: string) => within(card(name)).getByLabelText("Amount (VYR)") as HTMLInputElement;
const type = (name: string, text: string) => fireEvent.change(amount(name), { target: { value: text } });
const button = (name: string, label: RegExp) => within(card(name)).getByRole("button", { name: label }) as HTMLButtonElement;
const stakeButton = () => button("Stake VYR", /^(Stake|Processing…|Confirming on-chain…)$/);
const unstakeButton = () => button("Unstake VYR", /^(Unstake|Processing…|Confirming on-chain…)$/);

/** A chain refresh that answers the staked figures in turn, then the last one. */
function refreshes(...staked: Array<number | undefined>) {
  let i = 0;
  return vi.fn(async (): Promise<ChainInfo | undefined> => {
    const s = staked[Math.min(i++, staked.length - 1)];
    return s === undefined ? undefined : chain({ staked: s });
  });
}

describe("StakePanel confirmation", () => {
  it("staking 10 on 100 confirms at 109.95, not at 109.85, polling every 3 s", async () => {
    const native = fakeNative({ run_command: bySubcommand({ stake: () => ok("submitted") }) });
    const reveals = watchReveals();
    const onRefresh = refreshes(109.85, undefined, 109.95);
    renderPanel(<StakePanel {...props({ onRefresh })} />);
    type("Stake VYR", "10");
    fireEvent.click(stakeButton());
    await advance(0);
    expect(native.calls[0]?.args).toEqual({ command: "stake", args: ["10"], password: "pass phrase" });
    expect(stakeButton().textContent).toBe("Confirming on-chain…");
    expect(stakeButton().disabled).toBe(true);
    await advance(2_999);
    expect(onRefresh).toHaveBeenCalledTimes(0);
    await advance(1);
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/confirmed/)).toBeNull();
    await advance(6_000);
    expect(onRefresh).toHaveBeenCalledTimes(3);
    expect(screen.getByRole("status").textContent).toBe("Stake confirmed — staked is now 109.95 VYR");
    expect(reveals.texts()).toEqual(["Stake confirmed — staked is now 109.95 VYR"]);
    expect(stakeButton().textContent).toBe("Stake");
    await advance(30_000);
    expect(onRefresh).toHaveBeenCalledTimes(3);
  });

  it.each([
    [90.05, "Unstake confirmed — staked is now 90.05 VYR"],
    [90.15, NOT_REFLECTED_INFO],
  ])("unstaking 10 from 100 with the chain at %d ends with %j after at most 15 polls", async (staked, shown) => {
    fakeNative({ run_command: bySubcommand({ unstake: () => ok() }) });
    const onRefresh = refreshes(staked);
    renderPanel(<StakePanel {...props({ onRefresh })} />);
    type("Unstake VYR", "10");
    fireEvent.click(unstakeButton());
    await advance(15 * 3_000);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(onRefresh).toHaveBeenCalledTimes(staked === 90.05 ? 1 : 15);
    expect(unstakeButton().textContent).toBe("Unstake");
  });

  it("without a prior staked figure it reports the submission and does not poll", async () => {
    fakeNative({ run_command: () => ok() });
    const onRefresh = refreshes(200);
    renderPanel(<StakePanel {...props({ chainInfo: null, onRefresh })} />);
    type("Stake VYR", "5");
    fireEvent.click(stakeButton());
    await advance(60_000);
    expect(screen.getByText(NO_PRIOR_INFO)).toBeTruthy();
    expect(onRefresh).not.toHaveBeenCalled();
  });

  it("stops polling once the panel has left the screen", async () => {
    fakeNative({ run_command: () => ok() });
    const onRefresh = refreshes(100);
    const view = renderPanel(<StakePanel {...props({ onRefresh })} />);
    type("Stake VYR", "10");
    fireEvent.click(stakeButton());
    await advance(6_000);
    expect(onRefresh).toHaveBeenCalledTimes(2);
    view.unmount();
    await advance(60_000);
    expect(onRefresh).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["its error", failed("stake account locked", "o"), "stake account locked"],
    ["the fallback", failed(null), "Stake failed"],
  ])("a failed stake shows %s and does not poll", async (_name, answer, shown) => {
    fakeNative({ run_command: () => answer });
    const onRefresh = refreshes(200);
    renderPanel(<StakePanel {...props({ onRefresh })} />);
    type("Stake VYR", "1");
    fireEvent.click(stakeButton());
    await advance(10_000);
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(onRefresh).not.toHaveBeenCalled();
    expect(stakeButton().disabled).toBe(false);
  });

  it("sends the amount as plain decimal text", async () => {
    const native = fakeNative({ run_command: () => ok() });
    renderPanel(<StakePanel {...props({ status: status({ balance_vyr: 0.1 + 0.2 }) })} />);
    fireEvent.click(button("Stake VYR", /^Max$/));
    expect(amount("Stake VYR").value).toBe("0.3");
    type("Stake VYR", "1e-7");
    fireEvent.click(stakeButton());
    await advance(0);
    expect(native.calls[0]?.args.args).toEqual(["0.0000001"]);
  });
});

describe("StakePanel fields and claim", () => {
  it.each([
    ["", ""],
    [".", "."],
    ["-3", "0"],
    ["80", "50"],
    ["7.50", "7.50"],
  ])("the stake field turns %j into %j", (typed, shown) => {
    renderPanel(<StakePanel {...props()} />);
    type("Stake VYR", "1");
    type("Stake VYR", typed);
    expect(amount("Stake VYR").value).toBe(shown);
  });

  it("ignores a text that is not a number; unstake is capped by the chain's stake", () => {
    renderPanel(<StakePanel {...props()} />);
    type("Stake VYR", "2");
    type("Stake VYR", "2x");
    expect(amount("Stake VYR").value).toBe("2");
    type("Unstake VYR", "150");
    expect(amount("Unstake VYR").value).toBe("100");
    expect(within(card("Unstake VYR")).getByText("Staked: 100 VYR")).toBeTruthy();
  });

  it("shows the figures; no stake without an amount", () => {
    renderPanel(<StakePanel {...props({ chainInfo: chain({ staked: 100, rewardsPending: 1.23456 }) })} />);
    expect(screen.getByText("Tier 2")).toBeTruthy();
    expect(screen.getByText("Sweep 1.2346 VYR of pending staking rewards to your wallet.")).toBeTruthy();
    expect(stakeButton().disabled).toBe(true);
  });

  it.each([
    ["the trimmed output", ok("  Claimed 1.5 VYR\n"), "Claimed 1.5 VYR", "status"],
    ["the default text", ok("   "), "Claim rewards completed successfully", "status"],
    ["the failure fallback", failed(null), "Claim rewards failed", "alert"],
  ])("a claim shows %s", async (_name, answer, shown, role) => {
    const native = fakeNative({ run_command: () => answer });
    renderPanel(<StakePanel {...props({ chainInfo: chain({ rewardsPending: 1.5 }) })} />);
    fireEvent.click(button("Claim Staking Rewards", /^Claim$/));
    await advance(0);
    expect(native.calls[0]?.args).toEqual({ command: "claim-rewards", args: [], password: "pass phrase" });
    expect(screen.getByRole(role).textContent).toBe(shown);
  });

  it.each([
    ["a seven-digit balance", 1_234_567.891],
    ["a balance with decimals", 12.345678],
    ["no balance", null],
  ])("the available balance reads as its card with %s", (_name, balance) => {
    renderPanel(<StakePanel {...props({ status: status({ balance_vyr: balance }) })} />);
    const cardText = formatBalance(balance);
    const figure = within(screen.getByText("Available VYR").parentElement!).getByText(cardText, { exact: false });
    expect(figure.textContent).toBe(`${cardText}VYR`);
    expect(within(card("Stake VYR")).getByText(`Available: ${cardText} VYR`)).toBeTruthy();
  });

  it("the claim is disabled with no pending rewards", () => {
    renderPanel(<StakePanel {...props({ chainInfo: chain({ rewardsPending: 0 }) })} />);
    expect(button("Claim Staking Rewards", /^Claim$/).disabled).toBe(true);
  });
});
