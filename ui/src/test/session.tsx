import { render, type RenderResult } from "@testing-library/react";
import type { ReactElement } from "react";
import { WalletKeeper, WalletSessionProvider } from "../session/walletSession";

function keeperHolding(passPhrase: string | null): WalletKeeper {
  const keeper = new WalletKeeper();
  if (passPhrase != null) keeper.hold(passPhrase);
  return keeper;
}

/** Renders a view inside a wallet session holding `passPhrase`; `rerender` may hand a new one. */
export function renderInSession(ui: ReactElement, passPhrase: string | null) {
  let held = passPhrase;
  let keeper = keeperHolding(passPhrase);
  const wrap = (el: ReactElement, pass: string | null) => {
    if (pass !== held) {
      held = pass;
      keeper = keeperHolding(pass);
    }
    return <WalletSessionProvider keeper={keeper}>{el}</WalletSessionProvider>;
  };
  const r: RenderResult = render(wrap(ui, passPhrase));
  return { ...r, rerender: (next: ReactElement, pass: string | null = passPhrase) => r.rerender(wrap(next, pass)) };
}
