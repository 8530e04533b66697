import { describe, expect, it } from "vitest";
import {
  STORED_KEY,
  SETTINGS_DEFAULTS,
  configUpdates,
  keyMask,
  loadedForm,
  loadedKey,
  loadedModelSlug,
  parseCliJson,
  storeValues,
  uiSettingsArgs,
  unparsableConfigText,
  updateFailureText,
} from "./settingsModel";

// What a coloured, time-stamped logger prints when handed a pretty-printed object line by line.
function loggerPrint(lines: string[], level = "INFO"): string {
  const colour = level === "WARN" ? "\x1b[33m" : "\x1b[1;32m";
  return lines
    .map((l, i) => `\x1b[90m12:0${i % 10}:3${i % 10}.${100 + i}\x1b[0m ${colour}${level}\x1b[0m ${l}`)
    .join("\n");
}

describe("parseCliJson", () => {
  const config = {
    name: "My {braced} node",
    defaultModel: "anthropic/claude-sonnet-4-6",
    llmKey: "sk-abc",
    inferenceEnabled: true,
    inferenceModels: ["ollama/qwen2.5:7b", "ollama/llama3:8b"],
    nested: { time: "12:00:01 INFO inside a value" },
  };

  it("reads an object printed line by line through a coloured logger, among other log lines", () => {
    const printed = [
      loggerPrint(["Loading config from /home/u/.corvantis/config.json"]),
      loggerPrint(JSON.stringify(config, null, 2).split("\n")),
      loggerPrint(["done"], "WARN"),
    ].join("\n");
    expect(parseCliJson(printed)).toEqual(config);
  });

  it.each([
    ["plain JSON", '{"name":"a"}', { name: "a" }],
    ["JSON after a banner", 'CLI v1.2\n{"name":"a"}\n', { name: "a" }],
    ["single-digit clock and no millis", '{\n1:2:3 DEBUG "a": 1\n 9:05:59.5 TRACE }', { a: 1 }],
    ["every level word", ["{", ' "a": 1,', ' "b": 2,', ' "c": 3,', ' "d": 4,', ' "e": 5', "}"].map((l, i) => `10:00:00 ${["INFO", "WARN", "ERROR", "DEBUG", "TRACE", "FATAL", "INFO"][i]} ${l}`).join("\n"), { a: 1, b: 2, c: 3, d: 4, e: 5 }],
  ])("%s", (_name, text, want) => {
    expect(parseCliJson(text)).toEqual(want);
  });

  it.each([
    ["empty text", ""],
    ["no brace", "nothing here"],
    ["closing brace first", "} then {"],
    ["a lower-case level is not a prefix", '{\n10:00:00 info "a": 1\n}'],
    ["broken JSON", '{"a": }'],
  ])("gives nothing for %s", (_name, text) => {
    expect(parseCliJson(text)).toBeUndefined();
  });
});

describe("Load precedence", () => {
  it.each([
    ["config model other than the default wins", "openai/gpt-4o", "anthropic/claude-sonnet-4-6", "openai/gpt-4o"],
    ["config default yields to the store's cloud slug", "ollama/qwen2.5:0.5b", "anthropic/claude-opus-4-7", "anthropic/claude-opus-4-7"],
    ["config default without a store slug", "ollama/qwen2.5:0.5b", "", "ollama/qwen2.5:0.5b"],
    ["only the store", "", "google/gemini-2.5-pro", "google/gemini-2.5-pro"],
    ["neither", "", "", "ollama/qwen2.5:0.5b"],
    ["a local config model wins too", "ollama/llama3.2:3b", "openai/gpt-5", "ollama/llama3.2:3b"],
  ])("model: %s", (_name, configModel, storeSlug, want) => {
    expect(loadedModelSlug(configModel, storeSlug)).toBe(want);
  });

  it.each([
    ["config key wins", "sk-config", "sk-store", "sk-config"],
    ["only the store: the sentinel", "", "sk-store", STORED_KEY],
    ["neither", "", "", ""],
  ])("key: %s", (_name, configKey, storeKey, want) => {
    expect(loadedKey(configKey, storeKey)).toBe(want);
  });

  it("builds the form, ignoring values of the wrong type", () => {
    const store = storeValues({ ollamaUrl: "http://gpu:11434", llmApiKey: "sk-store", llmModelSlug: 7, extra: 1 });
    expect(store).toEqual({ ollamaUrl: "http://gpu:11434", llmApiKey: "sk-store", llmModelSlug: "" });
    expect(
      loadedForm({ name: "n1", defaultModel: 3, llmKey: null, inferenceEnabled: "yes", inferenceModels: ["a", "b"] }, store),
    ).toEqual({
      name: "n1",
      defaultModel: "ollama/qwen2.5:0.5b",
      llmKey: STORED_KEY,
      inferenceEnabled: false,
      inferenceModels: "a, b",
      ollamaUrl: "http://gpu:11434",
    });
    expect(loadedForm({ inferenceEnabled: true, inferenceModels: "a,b" }, storeValues(null))).toEqual({
      ...SETTINGS_DEFAULTS,
      inferenceEnabled: true,
    });
  });
});

describe("Save", () => {
  const form = { ...SETTINGS_DEFAULTS, ollamaUrl: "  http://localhost:11434 " };

  it.each<[string, Partial<typeof form>, string, Array<[string, string]>]>([
    ["name, model and a typed key", { name: " Node 7 ", llmKey: "sk-new" }, "openai/gpt-4o", [["--set-name", " Node 7 "], ["--set-model", "openai/gpt-4o"], ["--set-llm-key", "sk-new"]]],
    ["no name: the model only", { name: "" }, "ollama/qwen2.5:3b", [["--set-model", "ollama/qwen2.5:3b"]]],
    ["the sentinel is never sent", { llmKey: STORED_KEY }, "anthropic/claude-sonnet-4-6", [["--set-model", "anthropic/claude-sonnet-4-6"]]],
  ])("updates: %s", (_name, change, slug, want) => {
    expect(configUpdates({ ...form, ...change }, slug)).toEqual(want);
  });

  it.each([
    ["a local choice", "", "ollama/qwen2.5:3b", null, { ollamaUrl: "http://localhost:11434", llmProvider: "ollama", llmModelSlug: "", llmApiKey: null }],
    ["a cloud choice with a new key", "sk-new", "openai/gpt-4o", "openai", { ollamaUrl: "http://localhost:11434", llmProvider: "openai", llmModelSlug: "openai/gpt-4o", llmApiKey: "sk-new" }],
    ["the stored key stays stored", STORED_KEY, "openai/gpt-4o", "openai", { ollamaUrl: "http://localhost:11434", llmProvider: "openai", llmModelSlug: "openai/gpt-4o", llmApiKey: null }],
  ])("settings store: %s", (_name, llmKey, slug, provider, want) => {
    expect(uiSettingsArgs({ ...form, llmKey }, slug, provider)).toEqual(want);
  });

  it("cuts failure details to 400 characters without splitting a character", () => {
    const detail = "é".repeat(399) + "😀" + "x".repeat(50);
    expect(updateFailureText("--set-name", detail)).toBe(`Failed to apply CLI config update --set-name: ${"é".repeat(399)}😀`);
    expect(unparsableConfigText("y".repeat(500))).toBe(`Could not parse config output.\n\n${"y".repeat(400)}`);
  });
});

describe("keyMask", () => {
  it.each([
    ["", ""],
    [STORED_KEY, "••••••••••"],
    ["x".repeat(40), "•".repeat(32)],
  ])("%j masks as %j", (key, want) => {
    expect(keyMask(key)).toBe(want);
  });
});
