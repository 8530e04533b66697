import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { KEY_NOT_FOUND, WalletPanel, type WalletPanelProps } from "./WalletPanel";
import { fakeNative, settle } from "../test/fakeNative";
import { removeTransport } from "../test/transport";
import { bySubcommand, chain, failed, ok, status } from "./testData";
import { renderInSession } from "../test/session";
import { watchReveals } from "../test/reveal";
import type { ReactElement } from "react";

const renderPanel = (ui: ReactElement, passPhrase: string | null = "pass phrase") => renderInSession(ui, passPhrase);

// Rendering in jsdom is slow on a busy machine; these tests measure behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

const KEY = "5Kd3NBUAdUnhyzenEwVLy9pBKxSwXvE9FMPyR4UKZvpe6E3AgLr6xJKpw9ZQdJh1j2k3m4n5p6q7r8s9tUvWxYz";
const DEST = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";

let writeText: ReturnType<typeof vi.fn>;
beforeEach(() => {
  writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});
afterEach(() => {
  removeTransport();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function props(over: Partial<WalletPanelProps> = {}): WalletPanelProps {
  return {
    status: status({ wallet: "OwnAddr1111", balance_sol: 2, balance_vyr: 0 }),
    chainInfo: chain(),
    onRefresh: vi.fn(async () => undefined),
    ...over,
  };
}

const withdrawCard = () => screen.getByRole("region", { name: "Withdraw" });
const amountField = () => within(withdrawCard()).getByLabelText("Amount (SOL)") as HTMLInputElement;
const typeAmount = (text: string) => fireEvent.change(amountField(), { target: { value: text } });
const withdrawButton = () => within(withdrawCard()).getByRole("button", { name: /^(Withdraw|Processing)/ }) as HTMLButtonElement;

describe("WalletPanel withdraw", () => {
  it("caps a typed amount at the balance and refuses a negative one", () => {
    renderPanel(<WalletPanel {...props()} />);
    typeAmount("5");
    expect(amountField().value).toBe("2");
    typeAmount("1.5");
    expect(amountField().value).toBe("1.5");
    typeAmount("-1");
    expect(amountField().value).toBe("1.5");
  });

  it("with a token balance of 0 the slider, Max and the button are disabled", () => {
    renderPanel(<WalletPanel {...props()} />);
    fireEvent.click(within(withdrawCard()).getByRole("button", { name: "VYR" }));
    fireEvent.change(within(withdrawCard()).getByLabelText("Destination address"), { target: { value: DEST } });
    expect((within(withdrawCard()).getByRole("slider") as HTMLInputElement).disabled).toBe(true);
    expect((within(withdrawCard()).getByRole("button", { name: "Max" }) as HTMLButtonElement).disabled).toBe(true);
    expect(withdrawButton().textContent).toBe("Withdraw VYR");
    expect(withdrawButton().disabled).toBe(true);
  });

  it("choosing a token clears the amount", () => {
    renderPanel(<WalletPanel {...props()} />);
    typeAmount("1");
    fireEvent.click(within(withdrawCard()).getByRole("button", { name: "VYR" }));
    fireEvent.click(within(withdrawCard()).getByRole("button", { name: "SOL" }));
    expect(amountField().value).toBe("");
  });

  it.each([
    ["an exponent form", "1e-7", "0.0000001"],
    ["more decimals than the token has", "0.1234567891234", "0.123456789"],
    ["a plain amount", "1.25", "1.25"],
  ])("sends %s as plain decimal text", async (_name, typed, sent) => {
    const native = fakeNative({ run_command: bySubcommand({ "withdraw-sol": () => ok("sig") }) });
    const reveals = watchReveals();
    const p = props();
    renderPanel(<WalletPanel {...p} />);
    fireEvent.change(within(withdrawCard()).getByLabelText("Destination address"), { target: { value: DEST } });
    typeAmount(typed);
    fireEvent.click(withdrawButton());
    await settle();
    expect(native.calls[0]).toEqual({
      cmd: "run_command",
      args: { command: "withdraw-sol", args: [sent, DEST], password: "pass phrase" },
    });
    expect(screen.getByRole("status").textContent).toBe("Withdrawal submitted. It may take a few seconds to confirm.");
    expect(reveals.texts()).toEqual(["Withdrawal submitted. It may take a few seconds to confirm."]);
    expect(amountField().value).toBe("");
    expect((within(withdrawCard()).getByLabelText("Destination address") as HTMLInputElement).value).toBe("");
    expect(p.onRefresh).toHaveBeenCalledTimes(1);
  });

  it("the slider and Max never hand binary noise to the program", async () => {
    const native = fakeNative({ run_command: bySubcommand({ "withdraw-vyr": () => ok() }) });
    renderPanel(<WalletPanel {...props({ status: status({ balance_vyr: 0.1 + 0.2 }) })} />);
    fireEvent.click(within(withdrawCard()).getByRole("button", { name: "VYR" }));
    fireEvent.change(within(withdrawCard()).getByLabelText("Destination address"), { target: { value: DEST } });
    fireEvent.click(within(withdrawCard()).getByRole("button", { name: "Max" }));
    expect((within(withdrawCard()).getByLabelText("Amount (VYR)") as HTMLInputElement).value).toBe("0.3");
    fireEvent.change(within(withdrawCard()).getByRole("slider"), { target: { value: String(0.1 + 0.2) } });
    fireEvent.click(withdrawButton());
    await settle();
    expect((native.calls[0]?.args.args as string[])[0]).toBe("0.3");
  });

  it.each([
    ["its error", failed("insufficient funds", "out"), "insufficient funds"],
    ["its output", failed(null, "printed"), "printed"],
    ["the fallback", failed(null), "Withdrawal failed"],
  ])("a failed withdrawal shows %s and keeps the form", async (_name, answer, shown) => {
    fakeNative({ run_command: () => answer });
    const reveals = watchReveals();
    renderPanel(<WalletPanel {...props()} />);
    fireEvent.change(within(withdrawCard()).getByLabelText("Destination address"), { target: { value: DEST } });
    typeAmount("1");
    fireEvent.click(withdrawButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(reveals.texts()).toEqual([shown]);
    expect(amountField().value).toBe("1");
    expect(withdrawButton().disabled).toBe(false);
  });
});

describe("WalletPanel key export", () => {
  const exportButton = () => screen.getByRole("button", { name: /^(Show private key|Exporting…)$/ });

  it("reveals, hides and exports again; the key reaches no console", async () => {
    const spies = (["log", "info", "warn", "error", "debug", "trace"] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation(() => {}),
    );
    const native = fakeNative({ run_command: bySubcommand({ "export-key": () => ok(`Wallet key:\n__PRIVATE_KEY__ ${KEY}\n`) }) });
    renderPanel(<WalletPanel {...props()} />);
    fireEvent.click(exportButton());
    await settle();
    expect(screen.getByLabelText("Private key").textContent).toBe(KEY);
    fireEvent.click(screen.getByRole("button", { name: "Hide private key" }));
    expect(screen.queryByLabelText("Private key")).toBeNull();
    expect(screen.queryByText(KEY)).toBeNull();
    fireEvent.click(exportButton());
    await settle();
    expect(native.calls.map((c) => c.args)).toEqual([
      { command: "export-key", args: [], password: "pass phrase" },
      { command: "export-key", args: [], password: "pass phrase" },
    ]);
    expect(screen.getByLabelText("Private key").textContent).toBe(KEY);
    for (const spy of spies) {
      expect(JSON.stringify(spy.mock.calls)).not.toContain(KEY.slice(0, 20));
    }
  });

  it.each([
    ["a success without the marker", ok("no key printed"), KEY_NOT_FOUND],
    ["a failed export", failed("Invalid password"), "Invalid password"],
    ["a failed export without texts", failed(null), "Failed to export key"],
  ])("%s shows its error", async (_name, answer, shown) => {
    fakeNative({ run_command: () => answer });
    renderPanel(<WalletPanel {...props()} />);
    fireEvent.click(exportButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(screen.queryByLabelText("Private key")).toBeNull();
  });

  it("copying the key shows Copied on the address button for two seconds", async () => {
    fakeNative({ run_command: () => ok(`__PRIVATE_KEY__ ${KEY}`) });
    renderPanel(<WalletPanel {...props()} />);
    fireEvent.click(exportButton());
    await settle();
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy private key" })));
    expect(writeText).toHaveBeenCalledWith(KEY);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1_999));
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });

  it("a refused clipboard shows an error instead of Copied", async () => {
    writeText.mockRejectedValue(new Error("NotAllowedError"));
    document.execCommand = vi.fn(() => false);
    renderPanel(<WalletPanel {...props()} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(screen.getByRole("alert").textContent).toBe("Could not copy to the clipboard");
    expect(screen.queryByRole("button", { name: "Copied" })).toBeNull();
  });
});
