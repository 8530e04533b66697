import { useId, type ReactNode, type SelectHTMLAttributes } from "react";
import { ChevronDown } from "lucide-react";
import { TextField } from "../widgets";
import { cx } from "../widgets/cx";
import { OLLAMA_MODELS, PROVIDERS, TIERS, TIER_LABELS, findProvider, selectionForProvider, selectionForSecond, type LlmSelection } from "./providers";
import { isValidOllamaUrl } from "./slug";

export const INVALID_OLLAMA_ENDPOINT = "Invalid Ollama endpoint. Must start with http:// or https:// and have no trailing slash.";
export const ENDPOINT_NOTE =
  "Leave blank for the default. Use this to point at a Docker container or remote host (e.g. http://localhost:11435).";
export const ENDPOINT_ERROR = "Must start with http:// or https:// and must not end with a trailing slash.";
export const COMMON_KEY_PLACEHOLDER = "sk-...";
export const NVIDIA_KEY_PLACEHOLDER = "nvapi-...";
export const CONFIGURED_KEY_PLACEHOLDER = "••••••••••••  (configured)";
export const NVIDIA_KEYS_URL = "https://build.nvidia.com/settings/api-keys";

export type LlmFieldsForm = "create" | "settings";

/** What the key input needs from the fields around it; the Settings panel renders its own masked input from it. */
export interface KeyInputProps {
  id: string;
  placeholder: string;
  disabled: boolean;
  "aria-describedby": string;
}

export interface LlmChoiceFieldsProps {
  form: LlmFieldsForm;
  selection: LlmSelection;
  onSelectionChange: (selection: LlmSelection) => void;
  ollamaUrl: string;
  onOllamaUrlChange: (url: string) => void;
  apiKey: string;
  onApiKeyChange: (key: string) => void;
  /** Creation screen: true while the wallet is being created. */
  disabled?: boolean;
  /** Settings form: a key is already stored. */
  keyConfigured?: boolean;
  /** Settings form: renders the key input (masking and the eye button are the panel's); default a hidden-text field. */
  renderKeyInput?: (props: KeyInputProps) => ReactNode;
}

export function keyPlaceholder(form: LlmFieldsForm, providerId: string, keyConfigured: boolean): string {
  if (form === "settings") return keyConfigured ? CONFIGURED_KEY_PLACEHOLDER : COMMON_KEY_PLACEHOLDER;
  return providerId === "nvidia" ? NVIDIA_KEY_PLACEHOLDER : COMMON_KEY_PLACEHOLDER;
}

function secondOptionText(modelId: string, hint: string, prefix?: string): string {
  if (prefix) return `${prefix} — ${modelId}${hint ? ` (${hint})` : ""}`;
  return hint ? `${modelId} — ${hint}` : modelId;
}

export interface SelectOption {
  value: string;
  text: string;
}

/**
 * A dark select list: the platform's own rendering of a select ignores the page's colours. The
 * list draws its chosen entry itself, cut with an ellipsis when the column is narrower than it (the
 * platform cuts it bare); the open list still shows every entry whole.
 */
function Select({ options, ...props }: Omit<SelectHTMLAttributes<HTMLSelectElement>, "children"> & { options: SelectOption[] }) {
  const chosen = options.find((o) => o.value === props.value)?.text ?? "";
  return (
    <div className="relative min-w-0">
      <select
        {...props}
        className="w-full min-w-0 appearance-none overflow-hidden rounded-lg border border-white/[0.08] bg-[var(--bg-elevated)] py-2 pl-3 pr-9 text-sm text-transparent focus:border-[var(--accent-cyan)]/60 focus:outline-none focus:ring-2 focus:ring-[var(--accent-cyan)]/30 disabled:opacity-60"
      >
        {options.map((o) => (
          <option key={o.value} value={o.value} className="bg-[var(--bg-elevated)] text-[var(--text-primary)]">
            {o.text}
          </option>
        ))}
      </select>
      <span
        aria-hidden="true"
        className={cx(
          "pointer-events-none absolute inset-y-0 left-3 right-9 flex items-center text-sm text-[var(--text-primary)]",
          props.disabled && "opacity-60",
        )}
      >
        <span className="truncate">{chosen}</span>
      </span>
      <ChevronDown className="pointer-events-none absolute right-3 top-1/2 h-4 w-4 -translate-y-1/2 text-slate-400" aria-hidden="true" />
    </div>
  );
}
const LABEL = "text-xs font-medium uppercase tracking-wider text-[var(--text-secondary)]";
const NOTE = "text-xs text-[var(--text-muted)]";

function NvidiaNote() {
  const host = new URL(NVIDIA_KEYS_URL).host;
  return (
    <p className={NOTE}>
      Register free at{" "}
      <a href={NVIDIA_KEYS_URL} target="_blank" rel="noopener noreferrer" className="text-cyan-400 underline hover:text-cyan-300">
        {host}
      </a>{" "}
      to get your API key (~5,000 free credits/month).
    </p>
  );
}

/** Provider, model or tier, and the endpoint or key field, in the creation screen's or the Settings panel's form. */
export function LlmChoiceFields(props: LlmChoiceFieldsProps) {
  const { form, selection, onSelectionChange, ollamaUrl, onOllamaUrlChange, apiKey, onApiKeyChange, renderKeyInput } = props;
  const disabled = form === "create" ? Boolean(props.disabled) : false;
  const keyConfigured = form === "settings" && Boolean(props.keyConfigured);
  const base = useId();
  const ids = { provider: `${base}-provider`, second: `${base}-second`, endpoint: `${base}-endpoint`, key: `${base}-key` };
  const local = selection.kind === "ollama";
  const provider = selection.kind === "cloud" ? findProvider(selection.provider) : undefined;
  const providerValue = selection.kind === "cloud" ? selection.provider : "ollama";
  const settings = form === "settings";
  const endpointOk = isValidOllamaUrl(ollamaUrl);
  const showNvidiaNote = selection.kind === "cloud" && selection.provider === "nvidia" && (!settings || !keyConfigured);

  let keyNote: string;
  if (!settings) keyNote = `Or set env var ${provider?.apiKeyEnvVar ?? ""}`;
  else if (keyConfigured) keyNote = "A key is configured. Click the eye to reveal, or type a new one to replace it.";
  else keyNote = `API key for ${provider?.label ?? "selected provider"}. Env var: ${provider?.apiKeyEnvVar ?? ""}.`;
  const keyProps: KeyInputProps = {
    id: ids.key,
    placeholder: keyPlaceholder(form, providerValue, keyConfigured),
    disabled,
    "aria-describedby": `${ids.key}-note`,
  };

  const providerOptions: SelectOption[] = [
    { value: "ollama", text: "Ollama (local)" },
    // A stored provider outside the table still shows as the current value.
    ...(selection.kind === "cloud" && !provider ? [{ value: selection.provider, text: selection.provider }] : []),
    ...PROVIDERS.map((p) => ({ value: p.id, text: p.label })),
  ];
  const secondOptions: SelectOption[] =
    selection.kind === "ollama"
      ? [
          ...(OLLAMA_MODELS.some((m) => m.modelId === selection.modelId) ? [] : [{ value: selection.modelId, text: selection.modelId }]),
          ...OLLAMA_MODELS.map((m) => ({ value: m.modelId, text: secondOptionText(m.modelId, m.hint) })),
        ]
      : TIERS.map((t) => {
          const m = provider?.models[t];
          return { value: t, text: secondOptionText(m?.modelId ?? "", m?.hint ?? "", TIER_LABELS[t]) };
        });

  // Two columns when the space the fields have allows, whatever the window's width.
  return (
    <div className="@container">
      <div className="grid grid-cols-1 gap-4 @min-[36rem]:grid-cols-2">
        <div className="flex min-w-0 flex-col gap-1.5">
          <label htmlFor={ids.provider} className={LABEL}>
            Provider
          </label>
          <Select
            id={ids.provider}
            value={providerValue}
            disabled={disabled}
            onChange={(e) => onSelectionChange(selectionForProvider(e.target.value))}
            options={providerOptions}
          />
          {settings && <p className={NOTE}>{local ? "Endpoint is editable below." : "Cloud endpoints are hardcoded per provider."}</p>}
        </div>

        <div className="flex min-w-0 flex-col gap-1.5">
          <label htmlFor={ids.second} className={LABEL}>
            {local ? "Local model" : "Tier"}
          </label>
          <Select
            id={ids.second}
            value={selection.kind === "ollama" ? selection.modelId : selection.tier}
            disabled={disabled}
            onChange={(e) => onSelectionChange(selectionForSecond(selection, e.target.value))}
            options={secondOptions}
          />
          {settings && (
            <p className={NOTE}>
              {local ? "Pulled via 'ollama pull <model>'." : "Top = strongest, Mid = balanced, Budget = fastest/cheapest."}
            </p>
          )}
        </div>

        {local ? (
          <div className="flex min-w-0 flex-col gap-1.5 @min-[36rem]:col-span-2">
            <label htmlFor={ids.endpoint} className={LABEL}>
              Endpoint
            </label>
            <input
              id={ids.endpoint}
              type="text"
              spellCheck={false}
              autoComplete="off"
              value={ollamaUrl}
              disabled={disabled}
              placeholder="http://localhost:11434"
              aria-invalid={!endpointOk || undefined}
              aria-describedby={`${ids.endpoint}-note`}
              onChange={(e) => onOllamaUrlChange(e.target.value)}
              className={cx(
                "w-full rounded-lg border bg-[var(--bg-elevated)]/80 px-3 py-2 font-mono text-sm text-[var(--text-primary)] placeholder:text-[var(--text-muted)] focus:outline-none focus:ring-2 disabled:opacity-60",
                endpointOk
                  ? "border-white/[0.08] focus:border-[var(--accent-cyan)]/60 focus:ring-[var(--accent-cyan)]/30"
                  : "border-red-500/60 focus:ring-red-500/30",
              )}
            />
            <p id={`${ids.endpoint}-note`} className={endpointOk ? NOTE : "text-xs text-red-400"}>
              {endpointOk ? ENDPOINT_NOTE : ENDPOINT_ERROR}
            </p>
          </div>
        ) : (
          <div className="flex min-w-0 flex-col gap-1.5 @min-[36rem]:col-span-2">
            {renderKeyInput ? (
              <>
                <label htmlFor={ids.key} className={LABEL}>
                  LLM API Key
                </label>
                {renderKeyInput(keyProps)}
                <p id={`${ids.key}-note`} className={NOTE}>
                  {keyNote}
                </p>
              </>
            ) : (
              <TextField
                {...keyProps}
                aria-describedby={undefined}
                label="LLM API Key"
                type="password"
                autoComplete="off"
                value={apiKey}
                hint={keyNote}
                onChange={(e) => onApiKeyChange(e.target.value)}
              />
            )}
            {showNvidiaNote && <NvidiaNote />}
          </div>
        )}
      </div>
    </div>
  );
}
