import { render, type RenderResult } from "@testing-library/react";
import type { ReactElement } from "react";
import { WalletSessionProvider } from "../session/walletSession";

/** Renders a view inside a wallet session holding `passPhrase`; `rerender` may hand a new one. */
export function renderInSession(ui: ReactElement, passPhrase: string | null) {
  const wrap = (el: ReactElement, pass: string | null) => <WalletSessionProvider passPhrase={pass}>{el}</WalletSessionProvider>;
  const r: RenderResult = render(wrap(ui, passPhrase));
  return { ...r, rerender: (next: ReactElement, pass: string | null = passPhrase) => r.rerender(wrap(next, pass)) };
}
