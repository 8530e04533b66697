import { useLayoutEffect, useRef, useState } from "react";
import { errorText } from "../native/bridge";
import { commands } from "../native/commands";
import type { UnlockResult } from "../native/types";
import { Button, Card, TextField, useBusy } from "../widgets";
import {
  CREATE_FALLBACK_SLUG,
  DEFAULT_CLOUD_SELECTION,
  INVALID_OLLAMA_ENDPOINT,
  LlmChoiceFields,
  isValidOllamaUrl,
  normalizeOllamaUrl,
  selectionToSlug,
  type LlmSelection,
} from "../llm";
import { ErrorBox, ScreenForm, ScreenFrame } from "./ScreenFrame";

export interface CreateNodeScreenProps {
  onCreated: (passPhrase: string, walletAddress: string) => void;
}

/** A refusal of the LLM settings before the wallet: nothing was created yet. */
export function settingsRefusedText(reason: string): string {
  return `The LLM settings were not saved, so no wallet was created: ${reason}`;
}

/** A refusal of the LLM settings after the wallet: it exists, the LLM choice was not kept. */
export function settingsLostText(reason: string): string {
  return `Your wallet was created, but the LLM settings were not saved: ${reason}\nYou can set them again in Settings.`;
}

/** The first failing check's text, or null when the form may be submitted. */
export function createFormError(f: { nodeName: string; password: string; confirm: string; selection: LlmSelection; ollamaUrl: string }): string | null {
  if (f.nodeName.trim() === "") return "Node name is required.";
  if (f.password.length < 8) return "Password must be at least 8 characters.";
  if (f.password !== f.confirm) return "Passwords do not match.";
  if (f.selection.kind === "ollama" && !isValidOllamaUrl(f.ollamaUrl)) return INVALID_OLLAMA_ENDPOINT;
  return null;
}

export function CreateNodeScreen({ onCreated }: CreateNodeScreenProps) {
  const [nodeName, setNodeName] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [ollamaUrl, setOllamaUrl] = useState("");
  const [selection, setSelection] = useState<LlmSelection>(DEFAULT_CLOUD_SELECTION);
  const [error, setError] = useState<string | null>(null);
  // The wallet exists but its LLM settings were refused: the user reads why, then goes on.
  const [created, setCreated] = useState<{ walletAddress: string; notice: string } | null>(null);
  const { busy: mark, isBusy, begin, end: stopBusy } = useBusy<"submit">();
  const busy = mark !== null;
  const firstField = useRef<HTMLInputElement>(null);

  // In the commit that shows the form, so the first key typed lands in the field.
  useLayoutEffect(() => firstField.current?.focus(), []);

  const submit = async () => {
    if (isBusy()) return;
    setError(null);
    const invalid = createFormError({ nodeName, password, confirm, selection, ollamaUrl });
    if (invalid) {
      setError(invalid);
      return;
    }
    const model = selectionToSlug(selection, CREATE_FALLBACK_SLUG);
    const local = selection.kind === "ollama";
    const endpoint = normalizeOllamaUrl(ollamaUrl);
    const key = apiKey.trim();
    begin("submit");
    if (local) {
      // Stored first so the wallet's own run of the program already uses this endpoint.
      try {
        await commands.set_ui_settings({ ollamaUrl: endpoint, llmProvider: "ollama", llmModelSlug: "", llmApiKey: null });
      } catch (e) {
        setError(settingsRefusedText(errorText(e)));
        stopBusy();
        return;
      }
    }
    let result: UnlockResult;
    try {
      result = await commands.create_wallet({
        password,
        nodeName: nodeName.trim(),
        model,
        llmUrl: null,
        llmKey: local ? null : key,
      });
    } catch (e) {
      setError(errorText(e));
      stopBusy();
      return;
    }
    if (!result.success || !result.wallet_address) {
      setError(result.error_message ?? "Wallet creation failed.");
      stopBusy();
      return;
    }
    try {
      await commands.set_ui_settings({
        ollamaUrl: local ? endpoint : "",
        llmProvider: local ? "ollama" : selection.provider,
        llmModelSlug: local ? "" : model,
        llmApiKey: local ? null : key,
      });
    } catch (e) {
      // Stays busy: the wallet exists, only "Continue" goes on.
      setCreated({ walletAddress: result.wallet_address, notice: settingsLostText(errorText(e)) });
      return;
    }
    // Stays busy: the shell replaces this screen.
    onCreated(password, result.wallet_address);
  };

  return (
    <ScreenFrame
      wide
      title="Create Your Node"
      subtitle="First-time setup. Pick a password now — it encrypts your wallet locally and cannot be recovered."
    >
      <ScreenForm onSubmit={() => void submit()}>
        <Card padding="md" className="@container flex flex-col gap-4">
          <TextField
            ref={firstField}
            id="create-node-name"
            label="Node Name"
            placeholder="My Corvantis Node"
            hint="Visible to other peers in the network"
            disabled={busy}
            value={nodeName}
            onChange={(e) => setNodeName(e.target.value)}
          />
          <div className="grid grid-cols-1 gap-4 @min-[36rem]:grid-cols-2">
            <TextField
              id="create-password"
              type="password"
              label="Wallet Password"
              placeholder="min 8 characters"
              autoComplete="new-password"
              disabled={busy}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <TextField
              id="create-confirm"
              type="password"
              label="Confirm Password"
              placeholder="repeat password"
              autoComplete="new-password"
              disabled={busy}
              value={confirm}
              onChange={(e) => setConfirm(e.target.value)}
            />
          </div>
          <LlmChoiceFields
            form="create"
            selection={selection}
            onSelectionChange={setSelection}
            ollamaUrl={ollamaUrl}
            onOllamaUrlChange={setOllamaUrl}
            apiKey={apiKey}
            onApiKeyChange={setApiKey}
            disabled={busy}
          />
          {error != null && <ErrorBox>{error}</ErrorBox>}
          {created != null ? (
            <>
              <ErrorBox>{created.notice}</ErrorBox>
              <Button variant="primary" size="lg" className="w-full" onClick={() => onCreated(password, created.walletAddress)}>
                Continue
              </Button>
            </>
          ) : (
            <Button type="submit" variant="primary" size="lg" className="w-full" disabled={busy}>
              {busy ? "Creating wallet…" : "Create Node"}
            </Button>
          )}
        </Card>
      </ScreenForm>
      <p className="text-center text-xs text-[var(--text-muted)]">
        Your wallet is encrypted with AES-256-GCM and stored at ~/.corvantis. No password ever leaves your machine.
      </p>
    </ScreenFrame>
  );
}
