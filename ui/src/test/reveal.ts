import { vi } from "vitest";

/** Records what the page scrolls into view: each element's text at the time, and the options passed. */
export function watchReveals() {
  const texts: Array<string | null> = [];
  const options: unknown[] = [];
  vi.spyOn(Element.prototype, "scrollIntoView").mockImplementation(function (this: Element, arg?: boolean | ScrollIntoViewOptions) {
    texts.push(this.textContent);
    options.push(arg);
  });
  return { texts: () => texts, options: () => options };
}
