import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { errorText } from "../native/bridge";
import { commands } from "../native/commands";
import { Button, Card, TextField, useBusy } from "../widgets";
import { ErrorBox, ScreenForm, ScreenFrame } from "./ScreenFrame";

export interface UnlockScreenProps {
  onUnlock: (passPhrase: string, walletAddress: string) => void;
}

export function UnlockScreen({ onUnlock }: UnlockScreenProps) {
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const { busy: mark, isBusy, begin, end: stopBusy } = useBusy<"submit">();
  const busy = mark !== null;
  const form = useRef<HTMLFormElement>(null);
  const field = useRef<HTMLInputElement>(null);

  // In the commit that shows the screen, so the first key typed lands in the field.
  useLayoutEffect(() => field.current?.focus(), []);
  // After a refusal the field is enabled again with the focus back in it and its text selected, so
  // the next keys replace the wrong pass phrase instead of landing nowhere or after it.
  useEffect(() => {
    if (busy || error == null) return;
    field.current?.focus();
    field.current?.select();
  }, [busy, error]);

  const submit = async () => {
    if (isBusy()) return;
    setError(null);
    // Only emptiness is checked: a pass phrase of spaces goes on to the wallet.
    if (password === "") {
      setError("Please enter your password.");
      return;
    }
    begin("submit");
    try {
      const r = await commands.unlock_wallet({ password });
      if (!r.success) {
        setError(r.error_message ?? "Incorrect password.");
        stopBusy();
      } else if (!r.wallet_address) {
        setError("Unlock returned no wallet address. Please try again.");
        stopBusy();
      } else {
        // Stays busy: the shell replaces this screen.
        onUnlock(password, r.wallet_address);
      }
    } catch (e) {
      setError(errorText(e));
      stopBusy();
    }
  };

  return (
    <ScreenFrame title="Corvantis Node" subtitle="Unlock your node to begin">
      {/* One field and no submit button: Enter submits the form even while the button is disabled,
          so an empty field says what is missing. The button submits it the same way. */}
      <ScreenForm ref={form} onSubmit={() => void submit()}>
        <Card padding="md" className="flex flex-col gap-4">
          <TextField
            ref={field}
            id="unlock-password"
            type="password"
            label="Vault passphrase"
            placeholder="Enter the 12+ character vault passphrase"
            autoComplete="current-password"
            disabled={busy}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          {error != null && <ErrorBox>{error}</ErrorBox>}
          <Button variant="primary" size="lg" className="w-full" disabled={busy || password === ""} onClick={() => form.current?.requestSubmit()}>
            {busy ? "Unlocking…" : "Unlock Node"}
          </Button>
        </Card>
      </ScreenForm>
      <p className="text-center text-xs text-[var(--text-muted)]">
        The vault passphrase is the 12+ character one you set the first time you ran the node. It never leaves this machine — it decrypts the local
        wallet keystore.
      </p>
    </ScreenFrame>
  );
}
