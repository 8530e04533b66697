import { describe, expect, it } from "vitest";
import {
  DEFAULT_LOCAL_SELECTION,
  OLLAMA_MODELS,
  PROVIDERS,
  isValidOllamaUrl,
  makeModelSlug,
  normalizeOllamaUrl,
  parseModelSlug,
  selectionForProvider,
  selectionForSecond,
  selectionToSlug,
  slugToSelection,
  type LlmSelection,
} from ".";

describe("parseModelSlug", () => {
  it.each([
    ["", undefined],
    [null, undefined],
    ["ollama", undefined],
    ["ollama/", undefined],
    ["/gpt-4o", undefined],
    ["Ollama/qwen2.5:3b", undefined],
    ["mistral/large", undefined],
    ["OpenAI/gpt-4o", undefined],
    ["ollama/qwen2.5:0.5b", { provider: "ollama", modelId: "qwen2.5:0.5b" }],
    ["ollama/some/odd:tag", { provider: "ollama", modelId: "some/odd:tag" }],
    ["openai/gpt-4o", { provider: "openai", modelId: "gpt-4o", tier: "mid" }],
    ["openai/gpt-9", { provider: "openai", modelId: "gpt-9" }],
    ["openai/GPT-4o", { provider: "openai", modelId: "GPT-4o" }],
    ["openai/ gpt-4o", { provider: "openai", modelId: " gpt-4o" }],
    ["anthropic/claude-haiku-4-5", { provider: "anthropic", modelId: "claude-haiku-4-5", tier: "budget" }],
    ["nvidia/nvidia/nemotron-3-super-120b-a12b", { provider: "nvidia", modelId: "nvidia/nemotron-3-super-120b-a12b", tier: "top" }],
    ["nvidia/meta/llama-3.3-70b-instruct", { provider: "nvidia", modelId: "meta/llama-3.3-70b-instruct", tier: "mid" }],
  ])("%j", (slug, expected) => {
    expect(parseModelSlug(slug)).toEqual(expected);
  });
});

describe("selectionToSlug and slugToSelection", () => {
  it.each<[LlmSelection, string]>([
    [{ kind: "ollama", modelId: "qwen2.5:3b" }, "ollama/qwen2.5:3b"],
    [{ kind: "ollama", modelId: "mistral:7b" }, "ollama/mistral:7b"],
    [{ kind: "cloud", provider: "anthropic", tier: "mid" }, "anthropic/claude-sonnet-4-6"],
    [{ kind: "cloud", provider: "google", tier: "budget" }, "google/gemini-2.5-flash-lite"],
    [{ kind: "cloud", provider: "nvidia", tier: "top" }, "nvidia/nvidia/nemotron-3-super-120b-a12b"],
    [{ kind: "cloud", provider: "mistral", tier: "top" }, "FALLBACK"],
  ])("selectionToSlug(%j) = %s", (selection, slug) => {
    expect(selectionToSlug(selection, "FALLBACK")).toBe(slug);
  });

  it.each<[string, LlmSelection]>([
    ["", DEFAULT_LOCAL_SELECTION],
    ["garbage", DEFAULT_LOCAL_SELECTION],
    ["Ollama/qwen2.5:3b", DEFAULT_LOCAL_SELECTION],
    ["ollama/mistral:7b", { kind: "ollama", modelId: "mistral:7b" }],
    ["openai/gpt-4o", { kind: "cloud", provider: "openai", tier: "mid" }],
    ["openai/gpt-9", { kind: "cloud", provider: "openai", tier: "top" }],
    ["nvidia/meta/llama-3.2-3b-instruct", { kind: "cloud", provider: "nvidia", tier: "budget" }],
  ])("slugToSelection(%s)", (slug, selection) => {
    expect(slugToSelection(slug)).toEqual(selection);
  });

  it("gives every table entry's slug back unchanged", () => {
    for (const p of PROVIDERS)
      for (const tier of ["top", "mid", "budget"] as const) {
        const slug = makeModelSlug(p.id, p.models[tier].modelId);
        expect(selectionToSlug(slugToSelection(slug), "x")).toBe(slug);
      }
    for (const m of OLLAMA_MODELS) expect(selectionToSlug(slugToSelection(`ollama/${m.modelId}`), "x")).toBe(`ollama/${m.modelId}`);
  });
});

describe("isValidOllamaUrl", () => {
  it.each([
    ["", true],
    ["   ", true],
    ["\t\n", true],
    ["http://localhost:11434", true],
    ["  http://localhost:11434  ", true],
    ["https://gpu.example:443/ollama", true],
    ["HTTP://LOCALHOST:11434", true],
    ["Https://host", true],
    ["http://localhost:11434/", false],
    ["localhost:11434", false],
    ["ftp://localhost:11434", false],
    ["http:/localhost", false],
    ["http://", false],
    [" http://localhost:11434/ ", false],
  ])("%j -> %s", (url, valid) => {
    expect(isValidOllamaUrl(url)).toBe(valid);
  });
});

describe("normalizeOllamaUrl", () => {
  it.each([
    ["", ""],
    ["  \t", ""],
    [" HTTP://Box:11434 ", "http://Box:11434"],
    ["Https://GPU.example/Ollama", "https://GPU.example/Ollama"],
    ["http://localhost:11434", "http://localhost:11434"],
    ["HTTPS://", "https://"],
    ["FTP://host", "FTP://host"],
    ["localhost:11434", "localhost:11434"],
    ["HTTP:/host", "HTTP:/host"],
  ])("%j -> %j", (url, sent) => {
    expect(normalizeOllamaUrl(url)).toBe(sent);
  });

  it("keeps the page's verdict", () => {
    for (const url of ["HTTP://x", "Https://x/", "ftp://x", "", "http://"]) {
      expect(isValidOllamaUrl(normalizeOllamaUrl(url))).toBe(isValidOllamaUrl(url));
    }
  });
});

describe("provider change", () => {
  it("lands on the mid tier for every cloud provider, whatever came before", () => {
    for (const p of PROVIDERS) {
      expect(selectionForProvider(p.id)).toEqual({ kind: "cloud", provider: p.id, tier: "mid" });
    }
  });

  it("lands on the first local model when Ollama is picked", () => {
    expect(selectionForProvider("ollama")).toEqual({ kind: "ollama", modelId: "qwen2.5:0.5b" });
  });

  it.each<[LlmSelection, string, LlmSelection]>([
    [{ kind: "ollama", modelId: "qwen2.5:0.5b" }, "gemma3:4b", { kind: "ollama", modelId: "gemma3:4b" }],
    [{ kind: "cloud", provider: "openai", tier: "mid" }, "top", { kind: "cloud", provider: "openai", tier: "top" }],
    [{ kind: "cloud", provider: "openai", tier: "mid" }, "bogus", { kind: "cloud", provider: "openai", tier: "mid" }],
  ])("second list from %j picks %s", (from, value, to) => {
    expect(selectionForSecond(from, value)).toEqual(to);
  });
});
