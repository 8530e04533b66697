// The LLM vocabulary shared by the creation screen and the Settings panel. The native side keys the
// same provider ids to the same key variables.

export type Tier = "top" | "mid" | "budget";
export const TIERS: readonly Tier[] = ["top", "mid", "budget"];
export const TIER_LABELS: Record<Tier, string> = { top: "Top", mid: "Mid", budget: "Budget" };

export interface ModelChoice {
  modelId: string;
  hint: string;
}

export interface Provider {
  id: string;
  label: string;
  apiKeyEnvVar: string;
  models: Record<Tier, ModelChoice>;
}

export const PROVIDERS: readonly Provider[] = [
  {
    id: "openai",
    label: "OpenAI",
    apiKeyEnvVar: "OPENAI_API_KEY",
    models: {
      top: { modelId: "gpt-5", hint: "flagship" },
      mid: { modelId: "gpt-4o", hint: "balanced" },
      budget: { modelId: "gpt-4o-mini", hint: "fast & cheap" },
    },
  },
  {
    id: "anthropic",
    label: "Anthropic",
    apiKeyEnvVar: "ANTHROPIC_API_KEY",
    models: {
      top: { modelId: "claude-opus-4-7", hint: "deepest reasoning" },
      mid: { modelId: "claude-sonnet-4-6", hint: "recommended default" },
      budget: { modelId: "claude-haiku-4-5", hint: "fast & cheap" },
    },
  },
  {
    id: "google",
    label: "Google (Gemini)",
    apiKeyEnvVar: "GEMINI_API_KEY",
    models: {
      top: { modelId: "gemini-2.5-pro", hint: "1M-token context" },
      mid: { modelId: "gemini-2.5-flash", hint: "balanced" },
      budget: { modelId: "gemini-2.5-flash-lite", hint: "fast & cheap" },
    },
  },
  {
    id: "moonshot",
    label: "Kimi (Moonshot)",
    apiKeyEnvVar: "MOONSHOT_API_KEY",
    models: {
      top: { modelId: "kimi-k2.6", hint: "long-form coding" },
      mid: { modelId: "kimi-k2-0711-preview", hint: "balanced" },
      budget: { modelId: "moonshot-v1-32k", hint: "32K window" },
    },
  },
  {
    id: "minimax",
    label: "MiniMax",
    apiKeyEnvVar: "MINIMAX_API_KEY",
    models: {
      top: { modelId: "MiniMax-M3", hint: "240K window" },
      mid: { modelId: "abab7-chat-preview", hint: "balanced" },
      budget: { modelId: "abab6.5s-chat", hint: "fast & cheap" },
    },
  },
  {
    id: "zhipu",
    label: "Zhipu (GLM)",
    apiKeyEnvVar: "ZHIPU_API_KEY",
    models: {
      top: { modelId: "glm-4.6", hint: "flagship" },
      mid: { modelId: "glm-4-plus", hint: "balanced" },
      budget: { modelId: "glm-4-flash", hint: "fast & cheap" },
    },
  },
  {
    id: "nvidia",
    label: "NVIDIA NIM (free)",
    apiKeyEnvVar: "NVIDIA_API_KEY",
    models: {
      top: { modelId: "nvidia/nemotron-3-super-120b-a12b", hint: "120B MoE — NVIDIA flagship" },
      mid: { modelId: "meta/llama-3.3-70b-instruct", hint: "70B — production stable" },
      budget: { modelId: "meta/llama-3.2-3b-instruct", hint: "3B — fast & light" },
    },
  },
];

export const OLLAMA_MODELS: readonly ModelChoice[] = [
  { modelId: "qwen2.5:0.5b", hint: "tiny — Tier 0" },
  { modelId: "qwen2.5:3b", hint: "small — Tier 1" },
  { modelId: "gemma3:4b", hint: "small — Tier 1+" },
  { modelId: "llama3.2:3b", hint: "balanced" },
];

export type LlmSelection = { kind: "ollama"; modelId: string } | { kind: "cloud"; provider: string; tier: Tier };

export const DEFAULT_CLOUD_SELECTION: LlmSelection = { kind: "cloud", provider: "anthropic", tier: "mid" };
export const DEFAULT_LOCAL_SELECTION: LlmSelection = { kind: "ollama", modelId: "qwen2.5:0.5b" };

/** Fallback slugs of the two forms. */
export const CREATE_FALLBACK_SLUG = "anthropic/claude-sonnet-4-6";
export const SETTINGS_FALLBACK_SLUG = "ollama/qwen2.5:0.5b";

export function findProvider(id: string): Provider | undefined {
  return PROVIDERS.find((p) => p.id === id);
}

/** The choice after the user picks an entry of the provider list: the earlier model or tier is not kept. */
export function selectionForProvider(value: string): LlmSelection {
  if (value === "ollama") return { kind: "ollama", modelId: OLLAMA_MODELS[0]!.modelId };
  return { kind: "cloud", provider: value, tier: "mid" };
}

/** The choice after the user picks an entry of the second list (a local model or a tier). */
export function selectionForSecond(current: LlmSelection, value: string): LlmSelection {
  if (current.kind === "ollama") return { kind: "ollama", modelId: value };
  const tier = (TIERS as readonly string[]).includes(value) ? (value as Tier) : current.tier;
  return { kind: "cloud", provider: current.provider, tier };
}
