import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode, use, useState, type ReactNode } from "react";
import { chunk, type Chunk } from "./chunks";
import { deferred } from "./test/fakeNative";

interface Views {
  Next: () => ReactNode;
}
const views: Views = { Next: () => <h1>next screen</h1> };

/** A first screen that moves on to a view from `views`, on a click or on an answer that arrives later. */
function Shell({ views: c, answer }: { views: Chunk<Views>; answer: Promise<void> }) {
  const [next, setNext] = useState(false);
  if (!next) {
    return (
      <button type="button" onClick={() => setNext(true)} ref={() => void answer.then(() => setNext(true))}>
        first screen
      </button>
    );
  }
  const { Next } = use(c.load());
  return <Next />;
}

const FIRST = '<button type="button">first screen</button>';
const NEXT = "<h1>next screen</h1>";

describe("chunk", () => {
  it("imports once, however often it is asked", async () => {
    const importer = vi.fn(() => Promise.resolve(views));
    const c = chunk(importer);
    const first = c.load();
    expect(c.load()).toBe(first);
    expect(await first).toBe(views);
    expect(c.load()).toBe(first);
    expect(importer).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a click", true],
    ["a later answer", false],
  ])("a view asked for before its chunk is in keeps the screen shown until it is, with nothing between: %s", async (_name, click) => {
    const pending = deferred<Views>();
    const answer = deferred<void>();
    const c = chunk(() => pending.promise);
    const { container } = render(
      <StrictMode>
        <Shell views={c} answer={answer.promise} />
      </StrictMode>,
    );
    const seen: string[] = [];
    const watch = new MutationObserver(() => seen.push(container.innerHTML));
    watch.observe(container, { childList: true, subtree: true, characterData: true, attributes: true });
    await act(async () => {
      if (click) fireEvent.click(screen.getByRole("button", { name: "first screen" }));
      else answer.resolve();
    });
    expect(container.innerHTML).toBe(FIRST);
    await act(async () => pending.resolve(views));
    watch.disconnect();
    expect(container.innerHTML).toBe(NEXT);
    // Straight from the first screen to the next: no empty root, no fallback, nothing hidden.
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.every((html) => html === NEXT)).toBe(true);
  });

  it("a view asked for after its chunk is in shows in the same render", async () => {
    const c = chunk(() => Promise.resolve(views));
    await c.load();
    const { container } = render(<Shell views={c} answer={new Promise(() => {})} />);
    act(() => fireEvent.click(screen.getByRole("button", { name: "first screen" })));
    expect(container.innerHTML).toBe(NEXT);
  });

  it("a failed import rejects every later load with its error", async () => {
    const c = chunk(() => Promise.reject(new Error("no such chunk")));
    await expect(c.load()).rejects.toThrow("no such chunk");
    await expect(c.load()).rejects.toThrow("no such chunk");
  });
});
