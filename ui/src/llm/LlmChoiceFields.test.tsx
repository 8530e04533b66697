import { useState } from "react";
import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { LlmChoiceFields, type LlmFieldsForm } from "./LlmChoiceFields";
import { DEFAULT_LOCAL_SELECTION, type LlmSelection } from "./providers";

function Harness({ form, initial, keyConfigured = false, custom = false }: { form: LlmFieldsForm; initial: LlmSelection; keyConfigured?: boolean; custom?: boolean }) {
  const [selection, setSelection] = useState(initial);
  const [url, setUrl] = useState("");
  const [key, setKey] = useState("");
  return (
    <LlmChoiceFields
      form={form}
      selection={selection}
      onSelectionChange={setSelection}
      ollamaUrl={url}
      onOllamaUrlChange={setUrl}
      apiKey={key}
      onApiKeyChange={setKey}
      keyConfigured={keyConfigured}
      renderKeyInput={custom ? (p) => <input {...p} data-testid="custom-key" /> : undefined}
    />
  );
}

const options = (label: string) => Array.from((screen.getByLabelText(label) as HTMLSelectElement).options).map((o) => o.textContent);

describe("LlmChoiceFields", () => {
  it("lists the providers and the option texts of both second lists", () => {
    render(<Harness form="create" initial={DEFAULT_LOCAL_SELECTION} />);
    expect(options("Provider")).toEqual([
      "Ollama (local)",
      "OpenAI",
      "Anthropic",
      "Google (Gemini)",
      "Kimi (Moonshot)",
      "MiniMax",
      "Zhipu (GLM)",
      "NVIDIA NIM (free)",
    ]);
    expect(options("Local model")).toEqual(["qwen2.5:0.5b — tiny — Tier 0", "qwen2.5:3b — small — Tier 1", "gemma3:4b — small — Tier 1+", "llama3.2:3b — balanced"]);
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "nvidia" } });
    expect(options("Tier")).toEqual([
      "Top — nvidia/nemotron-3-super-120b-a12b (120B MoE — NVIDIA flagship)",
      "Mid — meta/llama-3.3-70b-instruct (70B — production stable)",
      "Budget — meta/llama-3.2-3b-instruct (3B — fast & light)",
    ]);
  });

  it("keeps a stored local model outside the list selectable", () => {
    render(<Harness form="settings" initial={{ kind: "ollama", modelId: "mistral:7b" }} />);
    expect((screen.getByLabelText("Local model") as HTMLSelectElement).value).toBe("mistral:7b");
  });

  it.each([
    ["create", false, "openai", "sk-...", "Or set env var OPENAI_API_KEY", true],
    ["create", false, "nvidia", "nvapi-...", "Or set env var NVIDIA_API_KEY", true],
    ["settings", false, "nvidia", "sk-...", "API key for NVIDIA NIM (free). Env var: NVIDIA_API_KEY.", true],
    ["settings", true, "nvidia", "••••••••••••  (configured)", "A key is configured. Click the eye to reveal, or type a new one to replace it.", false],
    ["settings", true, "openai", "••••••••••••  (configured)", "A key is configured. Click the eye to reveal, or type a new one to replace it.", false],
  ] as const)("%s form, key configured %s, provider %s", (form, configured, provider, placeholder, note, nvidiaNote) => {
    render(<Harness form={form} initial={{ kind: "cloud", provider, tier: "mid" }} keyConfigured={configured} />);
    const key = screen.getByLabelText("LLM API Key") as HTMLInputElement;
    expect(key.type).toBe("password");
    expect(key.placeholder).toBe(placeholder);
    expect(screen.getByText(note)).toBeTruthy();
    expect(screen.queryByText(/Register free at/) != null).toBe(provider === "nvidia" && nvidiaNote);
  });

  it("shows the Settings notes for each kind of choice", () => {
    render(<Harness form="settings" initial={DEFAULT_LOCAL_SELECTION} />);
    expect(screen.getByText("Endpoint is editable below.")).toBeTruthy();
    expect(screen.getByText("Pulled via 'ollama pull <model>'.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "zhipu" } });
    expect(screen.getByText("Cloud endpoints are hardcoded per provider.")).toBeTruthy();
    expect(screen.getByText("Top = strongest, Mid = balanced, Budget = fastest/cheapest.")).toBeTruthy();
  });

  it("lets the Settings panel render its own key input under the same label and note", () => {
    render(<Harness form="settings" initial={{ kind: "cloud", provider: "google", tier: "top" }} keyConfigured custom />);
    const input = screen.getByLabelText("LLM API Key");
    expect(input.getAttribute("data-testid")).toBe("custom-key");
    expect(input.getAttribute("placeholder")).toBe("••••••••••••  (configured)");
    expect(document.getElementById(input.getAttribute("aria-describedby")!)!.textContent).toBe(
      "A key is configured. Click the eye to reveal, or type a new one to replace it.",
    );
  });
});
