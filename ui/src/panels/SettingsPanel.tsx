import { useEffect, useState } from "react";
import { Cpu, Eye, EyeOff, Globe, Key, RotateCcw, Save } from "lucide-react";
import {
  DEFAULT_LOCAL_SELECTION,
  INVALID_OLLAMA_ENDPOINT,
  LlmChoiceFields,
  SETTINGS_FALLBACK_SLUG,
  isValidOllamaUrl,
  normalizeOllamaUrl,
  selectionToSlug,
  slugToSelection,
  type KeyInputProps,
  type LlmSelection,
} from "../llm";
import { errorText } from "../native/bridge";
import { commands } from "../native/commands";
import type { CommandResult } from "../native/types";
import { Button, PageHeader, SteadyLabel, TextField } from "../widgets";
import { cx } from "../widgets/cx";
import { MessageCard, SectionCard, useMounted } from "./common";
import { useWalletSession } from "../session/walletSession";
import {
  SETTINGS_DEFAULTS,
  STORED_KEY,
  configUpdates,
  keyMask,
  loadedForm,
  parseCliJson,
  storeValues,
  typedOverMask,
  uiSettingsArgs,
  unparsableConfigText,
  updateFailureText,
  type SettingsForm,
} from "./settingsModel";

/** The revealed field when only the credential store holds the key: it is not shown, and typing replaces it. */
export const STORED_KEY_PLACEHOLDER = "Key stored, not shown — type a new one to replace it";

export const INFERENCE_NOTE = "Shown as the node's configuration holds them. Save does not change these two options.";
export const INFERENCE_EDITED_NOTE =
  "Not saved: Save does not change the inference options, so this edit is lost when you leave the panel.";

export function SettingsPanel() {
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [form, setForm] = useState<SettingsForm>(SETTINGS_DEFAULTS);
  const [selection, setSelection] = useState<LlmSelection>(DEFAULT_LOCAL_SELECTION);
  const [keyRevealed, setKeyRevealed] = useState(false);
  const [keyConfigured, setKeyConfigured] = useState(false);
  // Until the user edits it, the hidden field shows a mask standing for the loaded key.
  const [keyTyped, setKeyTyped] = useState(false);
  // The inference options as last loaded, to tell the user when an edit would not be kept.
  const [loadedInference, setLoadedInference] = useState({ enabled: false, models: "" });
  const mounted = useMounted();
  const { unlocked: hasPassword, runWalletCommand } = useWalletSession();

  const patch = (change: Partial<SettingsForm>) => setForm((f) => ({ ...f, ...change }));

  async function load() {
    if (!hasPassword) return;
    setLoading(true);
    setError(null);
    try {
      const shown = await runWalletCommand("config", ["--show"]);
      if (!shown.success || !shown.output) {
        setError(shown.error || "Failed to load config");
        return;
      }
      const config = parseCliJson(shown.output);
      if (config === undefined) {
        setError(unparsableConfigText(shown.output));
        return;
      }
      let settings: unknown = null;
      try {
        settings = await commands.get_ui_settings();
      } catch {
        // Without the store the form goes on with empty store values.
      }
      if (!mounted.current) return;
      const next = loadedForm(config, storeValues(settings));
      setForm(next);
      setSelection(slugToSelection(next.defaultModel));
      setKeyConfigured(next.llmKey !== "");
      setKeyTyped(false);
      setLoadedInference({ enabled: next.inferenceEnabled, models: next.inferenceModels });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }

  async function save() {
    if (!hasPassword) return;
    // Checked in the form the store receives, before the first update, so a refused address changes nothing.
    if (!isValidOllamaUrl(normalizeOllamaUrl(form.ollamaUrl))) {
      setError(INVALID_OLLAMA_ENDPOINT);
      return;
    }
    setSaving(true);
    setError(null);
    setSuccess(null);
    try {
      const slug = selectionToSlug(selection, SETTINGS_FALLBACK_SLUG);
      const cloudProvider = selection.kind === "cloud" ? selection.provider : null;
      for (const [flag, value] of configUpdates(form, slug)) {
        const result: CommandResult = await runWalletCommand("config", [flag, value]);
        if (!result.success) throw new Error(updateFailureText(flag, result.error || result.output || "(no output)"));
      }
      await commands.set_ui_settings(uiSettingsArgs(form, slug, cloudProvider));
      setSuccess("Config saved successfully");
      void load();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  }

  function reset() {
    setForm(SETTINGS_DEFAULTS);
    setSelection(DEFAULT_LOCAL_SELECTION);
    setKeyConfigured(false);
    setKeyTyped(false);
  }

  // Loads on creation and whenever the wallet session changes; the loading mark shows at once.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the load is this panel's read of the node's configuration
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- load is remade on every render; the session is what matters
  }, [runWalletCommand]);

  function keyInput(props: KeyInputProps) {
    const masked = !keyRevealed && !keyTyped;
    const storedOnly = form.llmKey === STORED_KEY;
    let shown: string;
    if (masked) shown = keyMask(form.llmKey);
    else shown = storedOnly ? "" : form.llmKey;
    return (
      <div className="flex items-center gap-2">
        <input
          {...props}
          placeholder={keyRevealed && storedOnly ? STORED_KEY_PLACEHOLDER : props.placeholder}
          type={keyRevealed ? "text" : "password"}
          autoComplete="off"
          spellCheck={false}
          value={shown}
          // What the user types replaces the loaded key; the mask never becomes part of it.
          onChange={(e) => {
            patch({ llmKey: masked ? typedOverMask(shown, e.target.value) : e.target.value });
            setKeyTyped(true);
          }}
          className="w-full min-w-0 rounded-lg border border-white/[0.08] bg-[var(--bg-elevated)]/80 px-3 py-2 font-mono text-sm text-[var(--text-primary)] placeholder:text-[var(--text-muted)] focus:border-[var(--accent-cyan)]/60 focus:outline-none focus:ring-2 focus:ring-[var(--accent-cyan)]/30"
        />
        <Button
          variant="ghost"
          aria-label={keyRevealed ? "Hide API key" : "Show API key"}
          aria-pressed={keyRevealed}
          disabled={form.llmKey === ""}
          onClick={() => setKeyRevealed((r) => !r)}
        >
          {keyRevealed ? <EyeOff className="h-4 w-4" aria-hidden="true" /> : <Eye className="h-4 w-4" aria-hidden="true" />}
        </Button>
      </div>
    );
  }

  const inferenceEdited =
    form.inferenceEnabled !== loadedInference.enabled || form.inferenceModels !== loadedInference.models;

  return (
    <div className="space-y-6">
      <PageHeader
        title="Settings"
        subtitle="Node identity, LLM credentials, and inference options"
        action={
          <>
            <Button variant="secondary" disabled={loading || !hasPassword} onClick={() => void load()}>
              <RotateCcw className={cx("h-4 w-4", loading && "animate-spin")} aria-hidden="true" />
              <SteadyLabel text={loading ? "Loading…" : "Reload"} other={loading ? "Reload" : "Loading…"} />
            </Button>
            <Button variant="primary" disabled={saving || !hasPassword} onClick={() => void save()}>
              <Save className="h-4 w-4" aria-hidden="true" />
              <SteadyLabel text={saving ? "Saving…" : "Save"} other={saving ? "Save" : "Saving…"} />
            </Button>
          </>
        }
      />

      <SectionCard icon={<Cpu className="h-5 w-5 text-cyan-400" aria-hidden="true" />} title="Node Identity">
        <TextField
          label="Node Name"
          placeholder="My Corvantis Node"
          hint="Visible to other peers in the network"
          value={form.name}
          onChange={(e) => patch({ name: e.target.value })}
        />
      </SectionCard>

      <SectionCard icon={<Key className="h-5 w-5 text-amber-400" aria-hidden="true" />} title="LLM Provider">
        <LlmChoiceFields
          form="settings"
          selection={selection}
          onSelectionChange={setSelection}
          ollamaUrl={form.ollamaUrl}
          onOllamaUrlChange={(ollamaUrl) => patch({ ollamaUrl })}
          apiKey={form.llmKey}
          onApiKeyChange={(llmKey) => patch({ llmKey })}
          keyConfigured={keyConfigured}
          renderKeyInput={keyInput}
        />
      </SectionCard>

      <SectionCard icon={<Globe className="h-5 w-5 text-purple-400" aria-hidden="true" />} title="Inference Server">
        <div className="space-y-4">
          <label className="flex items-center gap-3 text-sm text-[var(--text-secondary)]">
            <input
              type="checkbox"
              checked={form.inferenceEnabled}
              onChange={(e) => patch({ inferenceEnabled: e.target.checked })}
              className="h-4 w-4 accent-cyan-400"
            />
            Enable GPU inference server (expose your GPU as an AI inference provider)
          </label>
          {form.inferenceEnabled && (
            <TextField
              label="Inference Models"
              placeholder="ollama/qwen2.5:7b, ollama/llama3:8b"
              hint="Comma-separated list of models to serve"
              value={form.inferenceModels}
              onChange={(e) => patch({ inferenceModels: e.target.value })}
            />
          )}
          <p className={cx("text-xs", inferenceEdited ? "text-amber-400" : "text-[var(--text-muted)]")}>
            {inferenceEdited ? INFERENCE_EDITED_NOTE : INFERENCE_NOTE}
          </p>
        </div>
      </SectionCard>

      <Button variant="ghost" onClick={reset}>
        <RotateCcw className="h-4 w-4" aria-hidden="true" />
        Reset fields
      </Button>

      {error !== null && (
        <MessageCard tone="error" className="font-mono">
          {error}
        </MessageCard>
      )}
      {success !== null && <MessageCard tone="success">{success}</MessageCard>}
    </div>
  );
}
