// Placeholder until the panels land: each panel id shows its label as a heading.
import { createElement } from "react";
import { NAV_ITEMS } from "../shell/nav";
import type { RenderPanel } from "./contract";

export const renderPanel: RenderPanel = (id) => {
  const label = NAV_ITEMS.find((n) => n.panel === id)?.label ?? id;
  return createElement("h1", { className: "text-2xl font-bold text-[var(--text-primary)]" }, label);
};
