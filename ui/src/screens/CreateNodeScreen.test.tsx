import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { CreateNodeScreen, settingsLostText, settingsRefusedText } from "./CreateNodeScreen";
import { fakeNative, settle, type CommandHandler } from "../test/fakeNative";
import { removeTransport } from "../test/transport";
import { watchReveals } from "../test/reveal";

// Rendering in jsdom is slow on a busy machine; these tests measure behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  removeTransport();
  vi.restoreAllMocks();
});

/** The settings store's own address check: the scheme compared exactly, no trailing slash. */
function storeCheck(a: Record<string, unknown>) {
  const url = String(a.ollamaUrl).trim();
  if (url !== "" && !url.startsWith("http://") && !url.startsWith("https://")) throw new Error("Ollama URL must start with http:// or https://");
  if (url.endsWith("/")) throw new Error("Ollama URL must not end with a trailing slash");
  return {};
}

const OK = { success: true, wallet_address: "NewAddr", error_code: null, error_message: null };

function setup(handlers: Record<string, CommandHandler> = {}) {
  const native = fakeNative({ create_wallet: () => OK, set_ui_settings: () => ({}), ...handlers });
  const onCreated = vi.fn();
  render(<CreateNodeScreen onCreated={onCreated} />);
  const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
  const choose = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
  const create = async () => {
    fireEvent.click(screen.getByRole("button", { name: /Create Node|Creating wallet/ }));
    await settle();
  };
  return { native, onCreated, type, choose, create };
}

function fill(s: ReturnType<typeof setup>, f: { name?: string; pass?: string; confirm?: string }) {
  s.type("Node Name", f.name ?? "Node A");
  s.type("Wallet Password", f.pass ?? "12345678");
  s.type("Confirm Password", f.confirm ?? f.pass ?? "12345678");
}

describe("CreateNodeScreen", () => {
  it("has the focus in its first field on arrival", () => {
    setup();
    expect(document.activeElement).toBe(screen.getByLabelText("Node Name"));
  });

  it.each([
    ["an empty name", { name: "   " }, false, "Node name is required."],
    ["a 7-character pass phrase", { pass: "1234567" }, false, "Password must be at least 8 characters."],
    ["a mismatched confirmation", { pass: "12345678", confirm: "12345679" }, false, "Passwords do not match."],
    ["an Ollama endpoint with a trailing slash", {}, true, "Invalid Ollama endpoint. Must start with http:// or https:// and have no trailing slash."],
  ])("stops at %s and calls nothing", async (_name, f, ollama, text) => {
    const s = setup();
    fill(s, f);
    if (ollama) {
      s.choose("Provider", "ollama");
      s.type("Endpoint", "http://localhost:11434/");
    }
    await s.create();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(s.native.calls).toEqual([]);
  });

  it("creates with a cloud provider: wallet first, then the settings, and hands back", async () => {
    const s = setup();
    fill(s, { name: "  Node A  ", pass: "12345678" });
    s.choose("Provider", "openai");
    s.type("LLM API Key", "  sk-abc  ");
    await s.create();
    expect(s.native.calls).toEqual([
      { cmd: "create_wallet", args: { password: "12345678", nodeName: "Node A", model: "openai/gpt-4o", llmUrl: null, llmKey: "sk-abc" } },
      { cmd: "set_ui_settings", args: { ollamaUrl: "", llmProvider: "openai", llmModelSlug: "openai/gpt-4o", llmApiKey: "sk-abc" } },
    ]);
    expect(s.onCreated).toHaveBeenCalledWith("12345678", "NewAddr");
    expect(screen.getByRole("button", { name: "Creating wallet…" })).toBeTruthy();
  });

  it("sends an empty key for a cloud provider without one", async () => {
    const s = setup();
    fill(s, {});
    await s.create();
    expect(s.native.calls[0]!.args.llmKey).toBe("");
    expect(s.native.calls[0]!.args.model).toBe("anthropic/claude-sonnet-4-6");
    expect(s.native.calls[1]!.args.llmApiKey).toBe("");
  });

  it("stores a local choice before and after the wallet, the scheme in lower case as the store takes it", async () => {
    const s = setup({ set_ui_settings: storeCheck });
    fill(s, {});
    s.choose("Provider", "ollama");
    s.choose("Local model", "gemma3:4b");
    s.type("Endpoint", " HTTP://Box:11434 ");
    await s.create();
    expect(s.native.calls).toEqual([
      { cmd: "set_ui_settings", args: { ollamaUrl: "http://Box:11434", llmProvider: "ollama", llmModelSlug: "", llmApiKey: null } },
      { cmd: "create_wallet", args: { password: "12345678", nodeName: "Node A", model: "ollama/gemma3:4b", llmUrl: null, llmKey: null } },
      { cmd: "set_ui_settings", args: { ollamaUrl: "http://Box:11434", llmProvider: "ollama", llmModelSlug: "", llmApiKey: null } },
    ]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(s.onCreated).toHaveBeenCalledWith("12345678", "NewAddr");
  });

  it("a settings refusal before the wallet is shown and nothing is created", async () => {
    const s = setup({ set_ui_settings: () => Promise.reject(new Error("failed to write /home/u/ui-settings.json: Permission denied")) });
    fill(s, {});
    s.choose("Provider", "ollama");
    await s.create();
    expect(s.native.names()).toEqual(["set_ui_settings"]);
    expect(screen.getByRole("alert").textContent).toBe(
      settingsRefusedText("failed to write /home/u/ui-settings.json: Permission denied"),
    );
    expect((screen.getByLabelText("Endpoint") as HTMLInputElement).disabled).toBe(false);
    expect(screen.getByRole("button", { name: "Create Node" })).toBeTruthy();
    expect(s.onCreated).not.toHaveBeenCalled();
  });

  it.each([["ollama"], ["openai"]])(
    "a settings refusal after the wallet (%s) is shown, and Continue hands the wallet back",
    async (provider) => {
      let calls = 0;
      const s = setup({
        set_ui_settings: () => {
          calls += 1;
          if (provider === "openai" || calls === 2) throw new Error("disk full");
          return {};
        },
      });
      fill(s, {});
      s.choose("Provider", provider);
      await s.create();
      expect(s.native.names().at(-2)).toBe("create_wallet");
      expect(screen.getByRole("alert").textContent).toBe(settingsLostText("disk full"));
      expect(s.onCreated).not.toHaveBeenCalled();
      expect((screen.getByLabelText("Node Name") as HTMLInputElement).disabled).toBe(true);
      fireEvent.click(screen.getByRole("button", { name: "Continue" }));
      expect(s.onCreated).toHaveBeenCalledWith("12345678", "NewAddr");
    },
  );

  it.each([
    ["a refusal with a message", () => ({ success: false, wallet_address: null, error_message: "WALLET_ALREADY_EXISTS" }), "WALLET_ALREADY_EXISTS"],
    ["a refusal without a message", () => ({ success: false, wallet_address: null, error_message: null }), "Wallet creation failed."],
    ["success without an address", () => ({ success: true, wallet_address: "", error_message: null }), "Wallet creation failed."],
    ["a command error", () => { throw new Error("TIMEOUT waiting"); }, "TIMEOUT waiting"],
  ])("shows %s, keeps the fields and stores no settings", async (_name, answer, text) => {
    const s = setup({ create_wallet: answer });
    const reveals = watchReveals();
    fill(s, {});
    await s.create();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(reveals.texts()).toEqual([text]);
    expect(s.native.names()).toEqual(["create_wallet"]);
    expect((screen.getByLabelText("Node Name") as HTMLInputElement).value).toBe("Node A");
    expect((screen.getByLabelText("Wallet Password") as HTMLInputElement).disabled).toBe(false);
    expect(s.onCreated).not.toHaveBeenCalled();
  });

  it("Enter in the confirmation field submits", async () => {
    const s = setup();
    fill(s, {});
    // What Enter in a field of the form does in the browser.
    fireEvent.submit((screen.getByLabelText("Confirm Password") as HTMLInputElement).form!);
    await settle();
    expect(s.native.count("create_wallet")).toBe(1);
  });

  it("is one form whose submit button is Create Node", () => {
    setup();
    const form = (screen.getByLabelText("Node Name") as HTMLInputElement).form!;
    expect(form).toBeInstanceOf(HTMLFormElement);
    for (const label of ["Wallet Password", "Confirm Password"]) expect((screen.getByLabelText(label) as HTMLInputElement).form).toBe(form);
    const submits = [...form.querySelectorAll("button")].filter((b) => b.type === "submit");
    expect(submits.map((b) => b.textContent)).toEqual(["Create Node"]);
  });

  it("a provider change always lands on the mid tier, and Ollama on its first model", () => {
    const s = setup();
    s.choose("Tier", "top");
    s.choose("Provider", "google");
    expect((screen.getByLabelText("Tier") as HTMLSelectElement).value).toBe("mid");
    s.choose("Provider", "ollama");
    expect((screen.getByLabelText("Local model") as HTMLSelectElement).value).toBe("qwen2.5:0.5b");
  });

  it("shows the key hint and the NVIDIA note for NVIDIA", () => {
    const s = setup();
    s.choose("Provider", "nvidia");
    expect(screen.getByText("Or set env var NVIDIA_API_KEY")).toBeTruthy();
    expect((screen.getByLabelText("LLM API Key") as HTMLInputElement).placeholder).toBe("nvapi-...");
    const link = screen.getByRole("link");
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    expect(link.textContent).toBe(new URL(link.getAttribute("href")!).host);
  });

  it("marks a bad endpoint as the user types", () => {
    const s = setup();
    s.choose("Provider", "ollama");
    s.type("Endpoint", "localhost:11434");
    expect(screen.getByText("Must start with http:// or https:// and must not end with a trailing slash.")).toBeTruthy();
    s.type("Endpoint", "");
    expect(screen.getByText(/Leave blank for the default/)).toBeTruthy();
  });
});
