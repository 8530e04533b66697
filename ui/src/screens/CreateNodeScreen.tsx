import { useState } from "react";
import { errorText, invoke } from "../native/bridge";
import type { UnlockResult } from "../native/types";
import { Button, Card, TextField, useBusy } from "../widgets";
import {
  CREATE_FALLBACK_SLUG,
  DEFAULT_CLOUD_SELECTION,
  INVALID_OLLAMA_ENDPOINT,
  LlmChoiceFields,
  isValidOllamaUrl,
  selectionToSlug,
  type LlmSelection,
} from "../llm";
import { ErrorBox, ScreenForm, ScreenFrame } from "./ScreenFrame";

export interface CreateNodeScreenProps {
  onCreated: (passPhrase: string, walletAddress: string) => void;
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
  const { busy: mark, isBusy, begin, end: stopBusy } = useBusy<"submit">();
  const busy = mark !== null;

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
    const endpoint = ollamaUrl.trim();
    const key = apiKey.trim();
    begin("submit");
    // The settings store is best effort: its refusals never stop the wallet.
    const storeSettings = (args: Record<string, unknown>) => invoke("set_ui_settings", args).catch(() => undefined);
    if (local) {
      // Stored first so the wallet's own run of the program already uses this endpoint.
      await storeSettings({ ollamaUrl: endpoint, llmProvider: "ollama", llmModelSlug: "", llmApiKey: null });
    }
    let result: UnlockResult;
    try {
      result = await invoke<UnlockResult>("create_wallet", {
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
    await storeSettings({
      ollamaUrl: local ? endpoint : "",
      llmProvider: local ? "ollama" : selection.provider,
      llmModelSlug: local ? "" : model,
      llmApiKey: local ? null : key,
    });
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
        <Card padding="md" className="flex flex-col gap-4">
          <TextField
            id="create-node-name"
            label="Node Name"
            placeholder="My Corvantis Node"
            hint="Visible to other peers in the network"
            disabled={busy}
            value={nodeName}
            onChange={(e) => setNodeName(e.target.value)}
          />
          <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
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
          <Button type="submit" variant="primary" size="lg" className="w-full" disabled={busy}>
            {busy ? "Creating wallet…" : "Create Node"}
          </Button>
        </Card>
      </ScreenForm>
      <p className="text-center text-xs text-[var(--text-muted)]">
        Your wallet is encrypted with AES-256-GCM and stored at ~/.corvantis. No password ever leaves your machine.
      </p>
    </ScreenFrame>
  );
}
