import { vi } from "vitest";

/** Records what the page scrolls into view: the texts of the elements, and the options passed. */
export function watchReveals() {
  const spy = vi.spyOn(Element.prototype, "scrollIntoView");
  return {
    texts: () => spy.mock.contexts.map((el) => (el as Element).textContent),
    options: () => spy.mock.calls.map((c) => c[0]),
  };
}
