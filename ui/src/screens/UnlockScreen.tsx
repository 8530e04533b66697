import { useState } from "react";
import { errorText, invoke } from "../native/bridge";
import type { UnlockResult } from "../native/types";
import { Button, Card, TextField } from "../widgets";
import { ErrorBox, ScreenFrame } from "./ScreenFrame";
import { useBusy } from "./useBusy";

export interface UnlockScreenProps {
  onUnlock: (passPhrase: string, walletAddress: string) => void;
}

export function UnlockScreen({ onUnlock }: UnlockScreenProps) {
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const { busy, isBusy, begin, end: stopBusy } = useBusy();

  const submit = async () => {
    if (isBusy()) return;
    setError(null);
    // Only emptiness is checked: a pass phrase of spaces goes on to the wallet.
    if (password === "") {
      setError("Please enter your password.");
      return;
    }
    begin();
    try {
      const r = await invoke<UnlockResult>("unlock_wallet", { password });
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
      <Card padding="md" className="flex flex-col gap-4">
        <TextField
          id="unlock-password"
          type="password"
          label="Vault passphrase"
          placeholder="Enter the 12+ character vault passphrase"
          autoFocus
          autoComplete="current-password"
          disabled={busy}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !isBusy()) void submit();
          }}
        />
        {error != null && <ErrorBox>{error}</ErrorBox>}
        <Button variant="primary" size="lg" className="w-full" disabled={busy || password === ""} onClick={() => void submit()}>
          {busy ? "Unlocking…" : "Unlock Node"}
        </Button>
      </Card>
      <p className="text-center text-xs text-[var(--text-muted)]">
        The vault passphrase is the 12+ character one you set the first time you ran the node. It never leaves this machine — it decrypts the local
        wallet keystore.
      </p>
    </ScreenFrame>
  );
}
