import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, screen, within } from "@testing-library/react";
import { INFERENCE_EDITED_NOTE, STORED_KEY_PLACEHOLDER, SettingsPanel } from "./SettingsPanel";
import { fakeNative, settle } from "../test/fakeNative";
import { removeTransport } from "../test/transport";
import { failed, ok } from "./testData";
import type { UiSettings } from "../native/types";
import { renderInSession } from "../test/session";
import { watchReveals } from "../test/reveal";
import type { ReactElement } from "react";

const renderPanel = (ui: ReactElement, passPhrase: string | null = "pw") => renderInSession(ui, passPhrase);

// Rendering in jsdom is slow on a busy machine; these tests measure behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  removeTransport();
  vi.restoreAllMocks();
});

/** The "config --show" output of a logger that prints each line coloured and time-stamped, among other lines. */
function loggedConfig(config: object): string {
  const lines = ["Reading configuration", ...JSON.stringify(config, null, 2).split("\n"), "Done"];
  return lines.map((l, i) => `\x1b[2m10:15:0${i % 10}.${String(i).padStart(3, "0")}\x1b[0m \x1b[32mINFO\x1b[39m ${l}`).join("\n");
}

const STORE: UiSettings = { ollamaUrl: "", llmProvider: "", llmModelSlug: "", llmApiKey: "" };

interface Setup {
  config?: object;
  show?: () => unknown;
  store?: Partial<UiSettings>;
  failFlag?: string;
}

function setup({ config = {}, show, store = {}, failFlag }: Setup = {}) {
  return fakeNative({
    run_command: (a) => {
      const args = a.args as string[];
      if (a.command !== "config") throw new Error("unexpected command");
      if (args[0] === "--show") return show ? show() : ok(loggedConfig(config));
      if (args[0] === failFlag) return failed("name rejected by the node");
      return ok();
    },
    get_ui_settings: () => ({ ...STORE, ...store }),
    set_ui_settings: (a) => ({ ...STORE, ...a }),
  });
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const configCalls = (native: ReturnType<typeof setup>) =>
  native.calls.filter((c) => c.cmd === "run_command").map((c) => c.args.args);
const providerSelect = () => screen.getByLabelText("Provider") as HTMLSelectElement;
const keyField = () => screen.getByLabelText("LLM API Key") as HTMLInputElement;

describe("SettingsPanel load", () => {
  it("without a pass phrase loads nothing and keeps the header disabled", async () => {
    const native = setup();
    renderPanel(<SettingsPanel />, null);
    await settle();
    expect(native.calls).toEqual([]);
    expect(button("Reload").disabled).toBe(true);
    expect(button("Save").disabled).toBe(true);
    expect(providerSelect().value).toBe("ollama");
    expect((screen.getByLabelText("Node Name") as HTMLInputElement).value).toBe("");
  });

  it("reads a logger-printed config; the config's default model yields to the store's cloud slug", async () => {
    const native = setup({
      config: { name: "Lab node", defaultModel: "ollama/qwen2.5:0.5b", inferenceEnabled: true, inferenceModels: ["ollama/a", "ollama/b"] },
      store: { llmModelSlug: "openai/gpt-4o", ollamaUrl: "http://gpu-box:11434" },
    });
    renderPanel(<SettingsPanel />);
    await settle();
    expect(native.calls[0]).toEqual({ cmd: "run_command", args: { command: "config", args: ["--show"], password: "pw" } });
    expect((screen.getByLabelText("Node Name") as HTMLInputElement).value).toBe("Lab node");
    expect(providerSelect().value).toBe("openai");
    expect((screen.getByLabelText("Tier") as HTMLSelectElement).value).toBe("mid");
    expect((screen.getByLabelText("Inference Models") as HTMLInputElement).value).toBe("ollama/a, ollama/b");
  });

  it("a key only in the store shows ten mask characters and is never sent", async () => {
    const native = setup({ config: { defaultModel: "anthropic/claude-opus-4-7" }, store: { llmApiKey: "sk-stored-secret" } });
    renderPanel(<SettingsPanel />);
    await settle();
    expect(keyField().value).toBe("•".repeat(10));
    expect(keyField().placeholder).toBe("••••••••••••  (configured)");
    expect(screen.getByText("A key is configured. Click the eye to reveal, or type a new one to replace it.")).toBeTruthy();
    fireEvent.click(button("Save"));
    await settle();
    expect(configCalls(native)).toEqual([["--show"], ["--set-model", "anthropic/claude-opus-4-7"], ["--show"]]);
    expect(native.calls.find((c) => c.cmd === "set_ui_settings")?.args).toEqual({
      ollamaUrl: "",
      llmProvider: "anthropic",
      llmModelSlug: "anthropic/claude-opus-4-7",
      llmApiKey: null,
    });
  });

  it.each([
    ["a failed --show", () => failed("wallet locked"), "wallet locked"],
    ["a --show printing nothing", () => ok(""), "Failed to load config"],
    ["output without an object", () => ok("x".repeat(450)), `Could not parse config output.\n\n${"x".repeat(400)}`],
  ])("%s shows its text", async (_name, show, shown) => {
    setup({ show });
    renderPanel(<SettingsPanel />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(shown);
  });

  it("a failing settings store leaves the store values empty", async () => {
    const native = setup({ config: { name: "n" } });
    native.handlers.get_ui_settings = () => {
      throw new Error("store down");
    };
    renderPanel(<SettingsPanel />);
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect((screen.getByLabelText("Node Name") as HTMLInputElement).value).toBe("n");
  });
});

describe("SettingsPanel save", () => {
  it("applies name, model and a typed key in order, then the store, then reloads", async () => {
    const native = setup({ config: { name: "old", defaultModel: "openai/gpt-5" } });
    const reveals = watchReveals();
    renderPanel(<SettingsPanel />);
    await settle();
    fireEvent.change(screen.getByLabelText("Node Name"), { target: { value: " new name " } });
    fireEvent.change(keyField(), { target: { value: "sk-typed" } });
    fireEvent.click(button("Save"));
    await settle();
    expect(configCalls(native)).toEqual([
      ["--show"],
      ["--set-name", " new name "],
      ["--set-model", "openai/gpt-5"],
      ["--set-llm-key", "sk-typed"],
      ["--show"],
    ]);
    expect(native.calls.find((c) => c.cmd === "set_ui_settings")?.args.llmApiKey).toBe("sk-typed");
    expect(screen.getByRole("status").textContent).toBe("Config saved successfully");
    expect(reveals.texts()).toEqual(["Config saved successfully"]);
  });

  // Each step turns the field's current value into the next, as the browser does for one keystroke or paste.
  type Step = (value: string) => string;
  const typeChars = (text: string): Step[] => Array.from(text, (c) => (v: string) => v + c);
  const backspace: Step = (v) => v.slice(0, -1);
  it.each<[string, string, Step[], string | null]>([
    ["typing after a loaded key", "sk-old", typeChars("sk-new-typed"), "sk-new-typed"],
    ["typing into an empty field", "", typeChars("sk-openai-1"), "sk-openai-1"],
    ["pasting after the mask", "sk-old", [(v) => v + "sk-pasted-key"], "sk-pasted-key"],
    ["selecting the whole mask and typing", "sk-old", [() => "a", ...typeChars("bc")], "abc"],
    ["selecting part of the mask and typing over it", "sk-old", [(v) => v.slice(0, 2) + "x" + v.slice(4), ...typeChars("yz")], "xyz"],
    ["typing, then deleting a character", "sk-old", [...typeChars("abcd"), backspace], "abc"],
    ["deleting from the mask, then typing", "sk-old", [backspace, ...typeChars("q1")], "q1"],
    ["a key longer than the mask's 32 bullets", "k".repeat(40), typeChars("new"), "new"],
    ["deleting the mask only", "sk-old", [backspace], null],
  ])("%s saves the key the user typed", async (_name, loadedKey, steps, sent) => {
    const native = setup({ config: { defaultModel: "openai/gpt-5", llmKey: loadedKey } });
    renderPanel(<SettingsPanel />);
    await settle();
    for (const step of steps) fireEvent.change(keyField(), { target: { value: step(keyField().value) } });
    fireEvent.click(button("Save"));
    await settle();
    const keyUpdates = configCalls(native).filter((a) => (a as string[])[0] === "--set-llm-key");
    expect(keyUpdates).toEqual(sent === null ? [] : [["--set-llm-key", sent]]);
    expect(native.calls.find((c) => c.cmd === "set_ui_settings")?.args.llmApiKey).toBe(sent);
  });

  it("the typed key shows as typed once revealed, never with mask bullets", async () => {
    setup({ config: { defaultModel: "openai/gpt-5", llmKey: "sk-old" } });
    renderPanel(<SettingsPanel />);
    await settle();
    expect(keyField().value).toBe("••••••");
    for (const c of "new") fireEvent.change(keyField(), { target: { value: keyField().value + c } });
    fireEvent.click(screen.getByRole("button", { name: "Show API key" }));
    expect(keyField().value).toBe("new");
    expect(keyField().type).toBe("text");
  });

  it("revealing a key held only in the store shows an empty field; only typed text replaces the key", async () => {
    const native = setup({ config: { defaultModel: "anthropic/claude-opus-4-7" }, store: { llmApiKey: "sk-stored-secret" } });
    renderPanel(<SettingsPanel />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Show API key" }));
    expect(keyField().value).toBe("");
    expect(keyField().placeholder).toBe(STORED_KEY_PLACEHOLDER);
    // Hidden again untouched: still the mask of a stored key, and Save sends no key.
    fireEvent.click(screen.getByRole("button", { name: "Hide API key" }));
    expect(keyField().value).toBe("•".repeat(10));
    fireEvent.click(button("Save"));
    await settle();
    expect(configCalls(native).some((a) => (a as string[])[0] === "--set-llm-key")).toBe(false);
    expect(native.calls.find((c) => c.cmd === "set_ui_settings")?.args.llmApiKey).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Show API key" }));
    expect(keyField().value).toBe("");
    for (const c of "sk-x") fireEvent.change(keyField(), { target: { value: keyField().value + c } });
    fireEvent.change(keyField(), { target: { value: keyField().value.slice(0, -1) } });
    expect(keyField().value).toBe("sk-");
    fireEvent.click(button("Save"));
    await settle();
    expect(configCalls(native)).toContainEqual(["--set-llm-key", "sk-"]);
    expect(native.calls.filter((c) => c.cmd === "set_ui_settings").at(-1)?.args.llmApiKey).toBe("sk-");
  });

  it("saving a local choice sends the ollama slug and an empty store slug", async () => {
    const native = setup({ config: { defaultModel: "ollama/llama3.2:3b" } });
    renderPanel(<SettingsPanel />);
    await settle();
    fireEvent.change(screen.getByLabelText("Endpoint"), { target: { value: " http://localhost:11434 " } });
    fireEvent.click(button("Save"));
    await settle();
    expect(configCalls(native)).toContainEqual(["--set-model", "ollama/llama3.2:3b"]);
    expect(native.calls.find((c) => c.cmd === "set_ui_settings")?.args).toEqual({
      ollamaUrl: "http://localhost:11434",
      llmProvider: "ollama",
      llmModelSlug: "",
      llmApiKey: null,
    });
  });

  it("an address with a capital scheme is saved in the form the store accepts", async () => {
    const native = setup({ config: { defaultModel: "ollama/qwen2.5:3b" } });
    // The store's own check: the scheme compared exactly, so a refusal would come after the updates.
    native.handlers.set_ui_settings = (a) => {
      if (!/^https?:\/\//.test(String(a.ollamaUrl))) throw new Error("Ollama URL must start with http:// or https://");
      return { ...STORE, ...a };
    };
    renderPanel(<SettingsPanel />);
    await settle();
    fireEvent.change(screen.getByLabelText("Endpoint"), { target: { value: " HTTPS://Gpu-Box:11434 " } });
    fireEvent.click(button("Save"));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(native.calls.find((c) => c.cmd === "set_ui_settings")?.args.ollamaUrl).toBe("https://Gpu-Box:11434");
    expect(screen.getByRole("status").textContent).toBe("Config saved successfully");
  });

  it("a failing --set-name stops before the model, the key and the store", async () => {
    const native = setup({ config: { name: "n", defaultModel: "openai/gpt-5", llmKey: "sk-1" }, failFlag: "--set-name" });
    renderPanel(<SettingsPanel />);
    await settle();
    fireEvent.click(button("Save"));
    await settle();
    expect(configCalls(native)).toEqual([["--show"], ["--set-name", "n"]]);
    expect(native.count("set_ui_settings")).toBe(0);
    expect(screen.getByRole("alert").textContent).toBe("Failed to apply CLI config update --set-name: name rejected by the node");
  });

  it("an invalid endpoint stops before any command, also under a cloud choice", async () => {
    const native = setup({ config: { defaultModel: "ollama/qwen2.5:3b" } });
    renderPanel(<SettingsPanel />);
    await settle();
    fireEvent.change(screen.getByLabelText("Endpoint"), { target: { value: "http://host:11434/" } });
    fireEvent.change(providerSelect(), { target: { value: "openai" } });
    fireEvent.click(button("Save"));
    await settle();
    expect(configCalls(native)).toEqual([["--show"]]);
    expect(screen.getByRole("alert").textContent).toBe(
      "Invalid Ollama endpoint. Must start with http:// or https:// and have no trailing slash.",
    );
  });

  it("Reset restores the defaults without saving; editing inference options says they are not saved", async () => {
    const native = setup({ config: { name: "n", defaultModel: "openai/gpt-5", llmKey: "sk-1" } });
    renderPanel(<SettingsPanel />);
    await settle();
    fireEvent.click(screen.getByLabelText(/^Enable GPU inference server/));
    expect(screen.getByText(INFERENCE_EDITED_NOTE)).toBeTruthy();
    fireEvent.click(button("Reset fields"));
    expect(providerSelect().value).toBe("ollama");
    expect((screen.getByLabelText("Node Name") as HTMLInputElement).value).toBe("");
    expect(screen.queryByText(INFERENCE_EDITED_NOTE)).toBeNull();
    expect(native.calls).toHaveLength(2);
    expect(within(screen.getByRole("region", { name: "Inference Server" })).queryByLabelText("Inference Models")).toBeNull();
  });
});
