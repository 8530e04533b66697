import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { UnlockScreen } from "./UnlockScreen";
import { deferred, fakeNative, settle } from "../test/fakeNative";
import { removeTransport } from "../test/transport";

afterEach(() => removeTransport());

// Enter in a form's field submits the form; jsdom does not do that on its own.
const pressEnter = (field: HTMLInputElement) => fireEvent.submit(field.form!);

function setup(answer: () => unknown) {
  const native = fakeNative({ unlock_wallet: answer });
  const onUnlock = vi.fn();
  render(<UnlockScreen onUnlock={onUnlock} />);
  const field = screen.getByLabelText("Vault passphrase") as HTMLInputElement;
  return { native, onUnlock, field, button: () => screen.getByRole("button", { name: /Unlock/ }) as HTMLButtonElement };
}

describe("UnlockScreen", () => {
  it("focuses the field and refuses an empty pass phrase on Enter without calling the wallet", async () => {
    const { native, field, button } = setup(() => ({ success: true, wallet_address: "W" }));
    expect(document.activeElement).toBe(field);
    expect(button().disabled).toBe(true);
    pressEnter(field);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Please enter your password.");
    expect(native.calls).toEqual([]);
  });

  it.each([
    ["a refusal with a message", () => ({ success: false, wallet_address: null, error_code: "INVALID_PASSWORD", error_message: "Wrong pass phrase" }), "Wrong pass phrase"],
    ["a refusal without a message", () => ({ success: false, wallet_address: null, error_code: "UNKNOWN", error_message: null }), "Incorrect password."],
    ["success without an address", () => ({ success: true, wallet_address: null, error_code: null, error_message: null }), "Unlock returned no wallet address. Please try again."],
    ["success with an empty address", () => ({ success: true, wallet_address: "", error_code: null, error_message: null }), "Unlock returned no wallet address. Please try again."],
    ["a command error", () => { throw new Error("ERR_CLI_MISSING: program not found"); }, "ERR_CLI_MISSING: program not found"],
  ])("shows %s and stays usable", async (_name, answer, text) => {
    const { native, onUnlock, field, button } = setup(answer);
    fireEvent.change(field, { target: { value: "correct horse battery" } });
    // As a mouse click does, the press takes the focus from the field.
    button().focus();
    fireEvent.click(button());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(onUnlock).not.toHaveBeenCalled();
    expect(field.value).toBe("correct horse battery");
    expect(field.disabled).toBe(false);
    // Back in the field with the refused text selected: the next keys replace it.
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, "correct horse battery".length]);
    expect(button().textContent).toBe("Unlock Node");
    expect(native.calls).toEqual([{ cmd: "unlock_wallet", args: { password: "correct horse battery" } }]);
  });

  it("hands back a pass phrase of spaces untrimmed and stays busy", async () => {
    const { native, onUnlock, field, button } = setup(() => ({ success: true, wallet_address: "Addr1", error_code: null, error_message: null }));
    fireEvent.change(field, { target: { value: "   " } });
    pressEnter(field);
    await settle();
    expect(onUnlock).toHaveBeenCalledWith("   ", "Addr1");
    expect(native.calls[0]!.args).toEqual({ password: "   " });
    expect(button().textContent).toBe("Unlocking…");
    expect(button().disabled).toBe(true);
    expect(field.disabled).toBe(true);
  });

  it("is a form with no submit button, so Enter submits it while the button is disabled", () => {
    const { field, button } = setup(() => ({ success: true, wallet_address: "W" }));
    expect(field.form).toBeInstanceOf(HTMLFormElement);
    expect(field.form!.querySelectorAll("button[type=submit], input[type=submit]")).toHaveLength(0);
    expect(button().form).toBe(field.form);
  });

  it("the button submits the form", async () => {
    const { native, field, button } = setup(() => ({ success: true, wallet_address: "W" }));
    const submitted = vi.fn((e: Event) => e.preventDefault());
    field.form!.addEventListener("submit", submitted);
    fireEvent.change(field, { target: { value: "pass phrase 1" } });
    fireEvent.click(button());
    await settle();
    expect(submitted).toHaveBeenCalledTimes(1);
    expect(native.count("unlock_wallet")).toBe(1);
  });

  it("sends one unlock for a burst of Enter presses while busy", async () => {
    const answer = deferred();
    const { native, field } = setup(() => answer.promise);
    fireEvent.change(field, { target: { value: "pass phrase 1" } });
    pressEnter(field);
    pressEnter(field);
    pressEnter(field);
    answer.resolve({ success: false, error_message: null });
    await settle();
    expect(native.count("unlock_wallet")).toBe(1);
  });
});
