// Pure parts of the Settings panel: reading the command-line program's
// configuration dump, choosing what the form shows, and what Save sends.

import { normalizeOllamaUrl } from "../llm/slug";

export const DEFAULT_MODEL_SLUG = "ollama/qwen2.5:0.5b";

/** Stands for "the settings store holds a key"; never sent as a key. */
export const STORED_KEY = "__STORED__";

export interface SettingsForm {
  name: string;
  defaultModel: string;
  llmKey: string;
  inferenceEnabled: boolean;
  inferenceModels: string;
  ollamaUrl: string;
}

export const SETTINGS_DEFAULTS: SettingsForm = {
  name: "",
  defaultModel: DEFAULT_MODEL_SLUG,
  llmKey: "",
  inferenceEnabled: false,
  inferenceModels: "",
  ollamaUrl: "",
};

// eslint-disable-next-line no-control-regex -- the escape character is what a colour code begins with
const ANSI_COLOUR = /\x1b\[[0-9;]*m/g;
const LOG_PREFIX = /^\s*\d{1,2}:\d{1,2}:\d{1,2}(?:\.\d{1,3})?\s+(?:INFO|WARN|ERROR|DEBUG|TRACE|FATAL)\s+/gm;

/**
 * The JSON object in the program's output, which its logger may print line
 * by line with colours and a clock-and-level prefix; undefined when none.
 */
export function parseCliJson(text: string): unknown {
  if (!text) return undefined;
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  if (start < 0 || end <= start) return undefined;
  const body = text.slice(start, end + 1).replace(ANSI_COLOUR, "").replace(LOG_PREFIX, "");
  try {
    return JSON.parse(body);
  } catch {
    return undefined;
  }
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/** The stored values of `get_ui_settings` that Load reads; each empty unless a text. */
export interface StoreValues {
  ollamaUrl: string;
  llmApiKey: string;
  llmModelSlug: string;
}

export function storeValues(settings: unknown): StoreValues {
  const s = (typeof settings === "object" && settings !== null ? settings : {}) as Record<string, unknown>;
  return { ollamaUrl: text(s.ollamaUrl), llmApiKey: text(s.llmApiKey), llmModelSlug: text(s.llmModelSlug) };
}

/**
 * Model slug shown after Load: a model set in the node's configuration wins
 * unless it is the bare default, then the store's cloud slug, then the
 * configuration's default, then the default.
 */
export function loadedModelSlug(configModel: string, storeSlug: string): string {
  if (configModel && configModel !== DEFAULT_MODEL_SLUG) return configModel;
  if (storeSlug) return storeSlug;
  if (configModel) return configModel;
  return DEFAULT_MODEL_SLUG;
}

/** Key shown after Load: the configuration's key, else the sentinel when only the store has one. */
export function loadedKey(configKey: string, storeKey: string): string {
  if (configKey) return configKey;
  return storeKey ? STORED_KEY : "";
}

/** The form after Load from the configuration object and the store's values. */
export function loadedForm(config: unknown, store: StoreValues): SettingsForm {
  const c = (typeof config === "object" && config !== null ? config : {}) as Record<string, unknown>;
  const models = c.inferenceModels;
  return {
    name: text(c.name),
    defaultModel: loadedModelSlug(text(c.defaultModel), store.llmModelSlug),
    llmKey: loadedKey(text(c.llmKey), store.llmApiKey),
    inferenceEnabled: c.inferenceEnabled === true,
    inferenceModels: Array.isArray(models) ? models.map((m) => String(m)).join(", ") : "",
    ollamaUrl: store.ollamaUrl,
  };
}

/** A key the user gave (not empty, not the sentinel), else null. */
export function newKey(key: string): string | null {
  return key !== "" && key !== STORED_KEY ? key : null;
}

/** The "config" updates of a save, in the order they run. */
export function configUpdates(form: SettingsForm, slug: string): Array<[flag: string, value: string]> {
  const updates: Array<[string, string]> = [];
  if (form.name !== "") updates.push(["--set-name", form.name]);
  updates.push(["--set-model", slug]);
  const key = newKey(form.llmKey);
  if (key !== null) updates.push(["--set-llm-key", key]);
  return updates;
}

/** Arguments of `set_ui_settings` after the configuration updates. */
export function uiSettingsArgs(form: SettingsForm, slug: string, cloudProvider: string | null) {
  return {
    ollamaUrl: normalizeOllamaUrl(form.ollamaUrl),
    llmProvider: cloudProvider ?? "ollama",
    llmModelSlug: cloudProvider === null ? "" : slug,
    llmApiKey: newKey(form.llmKey),
  };
}

export const FAILURE_DETAIL_CHARS = 400;

/** The first n characters (code points, so no pair is split). */
export function firstChars(s: string, n: number): string {
  return Array.from(s.slice(0, 2 * n)).slice(0, n).join("");
}

export function updateFailureText(flag: string, detail: string): string {
  return `Failed to apply CLI config update ${flag}: ${firstChars(detail, FAILURE_DETAIL_CHARS)}`;
}

export function unparsableConfigText(output: string): string {
  return `Could not parse config output.\n\n${firstChars(output, FAILURE_DETAIL_CHARS)}`;
}

/** One bullet per key character, at most 32. */
export function keyMask(key: string): string {
  return "•".repeat(Math.min([...key].length, 32));
}

/**
 * What an edit of the mask put in: the new value less the part it shares
 * with the mask at both ends. Typing, pasting or typing over a selection
 * gives the new text; deleting gives "". The mask stands for a key the page
 * does not show, so no mask character survives into the result.
 */
export function typedOverMask(mask: string, value: string): string {
  const a = Array.from(mask);
  const b = Array.from(value);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return b.slice(head, b.length - tail).join("");
}
