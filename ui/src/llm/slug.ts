import { PROVIDERS, TIERS, DEFAULT_LOCAL_SELECTION, findProvider, type LlmSelection, type Tier } from "./providers";

export interface ParsedSlug {
  provider: string;
  modelId: string;
  tier?: Tier;
}

/** Splits "provider/model" at the first slash; nothing for an unknown provider or an empty part. */
export function parseModelSlug(slug: string | null | undefined): ParsedSlug | undefined {
  if (!slug) return undefined;
  const slash = slug.indexOf("/");
  if (slash < 0) return undefined;
  const provider = slug.slice(0, slash);
  const modelId = slug.slice(slash + 1);
  if (modelId === "") return undefined;
  if (provider === "ollama") return { provider, modelId };
  const entry = PROVIDERS.find((p) => p.id === provider);
  if (!entry) return undefined;
  const tier = TIERS.find((t) => entry.models[t].modelId === modelId);
  return tier ? { provider, modelId, tier } : { provider, modelId };
}

export function makeModelSlug(provider: string, modelId: string): string {
  return `${provider}/${modelId}`;
}

export function selectionToSlug(selection: LlmSelection, fallback: string): string {
  if (selection.kind === "ollama") return makeModelSlug("ollama", selection.modelId);
  const entry = findProvider(selection.provider);
  const model = entry?.models[selection.tier];
  return entry && model ? makeModelSlug(entry.id, model.modelId) : fallback;
}

export function slugToSelection(slug: string | null | undefined): LlmSelection {
  const parsed = parseModelSlug(slug);
  if (!parsed) return DEFAULT_LOCAL_SELECTION;
  if (parsed.provider === "ollama") return { kind: "ollama", modelId: parsed.modelId };
  return { kind: "cloud", provider: parsed.provider, tier: parsed.tier ?? "top" };
}

/**
 * The page's check of an Ollama address: blank is fine (the node uses its default); otherwise an
 * http or https scheme in any letter case and no trailing slash.
 */
export function isValidOllamaUrl(url: string): boolean {
  const t = url.trim();
  if (t === "") return true;
  const lower = t.toLowerCase();
  return (lower.startsWith("http://") || lower.startsWith("https://")) && !t.endsWith("/");
}

/**
 * An Ollama address as the settings store takes it: trimmed, with an http or https scheme written
 * in lower case (a scheme is case-insensitive, the store compares it exactly). The rest is kept.
 */
export function normalizeOllamaUrl(url: string): string {
  const t = url.trim();
  const scheme = /^https?:\/\//i.exec(t);
  return scheme ? scheme[0].toLowerCase() + t.slice(scheme[0].length) : t;
}
