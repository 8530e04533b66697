import { createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { Button, Card, PageHeader, StatCard, StatusPill, SteadyLabel, TextField, useRevealed } from ".";
import { watchReveals } from "../test/reveal";

describe("widgets", () => {
  it.each([
    ["none", ""],
    ["sm", "p-4"],
    ["md", "p-6"],
    ["lg", "p-8"],
  ] as const)("Card padding %s", (padding, cls) => {
    render(
      <Card padding={padding} data-testid="c" className="extra" id="card1">
        x
      </Card>,
    );
    const el = screen.getByTestId("c");
    expect(el.id).toBe("card1");
    for (const p of ["p-4", "p-6", "p-8"]) expect(el.classList.contains(p)).toBe(p === cls);
    expect(el.className.endsWith("extra")).toBe(true);
  });

  it("Button passes its attributes on, defaults to a non-submitting secondary md button", () => {
    const onClick = vi.fn();
    render(
      <form onSubmit={() => {}}>
        <Button onClick={onClick} aria-label="Go now" className="w-full">
          Go
        </Button>
        <Button size="lg" variant="danger" disabled>
          Stop
        </Button>
      </form>,
    );
    const go = screen.getByRole("button", { name: "Go now" });
    expect(go.getAttribute("type")).toBe("button");
    expect(go.className).toContain("px-4 py-2 text-sm");
    expect(go.className.endsWith("w-full")).toBe(true);
    fireEvent.click(go);
    expect(onClick).toHaveBeenCalledTimes(1);
    const stop = screen.getByRole("button", { name: "Stop" }) as HTMLButtonElement;
    expect(stop.disabled).toBe(true);
    expect(stop.className).toContain("px-6 py-3 text-sm");
  });

  it.each([
    ["by id", { id: "f1", name: "n1" }, "f1"],
    ["by name without id", { name: "n2" }, "n2"],
    ["generated without either", {}, null],
  ])("TextField binds its label %s and hands out its input", (_name, attrs, expectedId) => {
    const ref = createRef<HTMLInputElement>();
    render(<TextField label="Node Name" hint="a hint" ref={ref} {...attrs} />);
    const input = screen.getByLabelText("Node Name") as HTMLInputElement;
    expect(ref.current).toBe(input);
    if (expectedId) expect(input.id).toBe(expectedId);
    expect(input.getAttribute("aria-invalid")).toBeNull();
    expect(screen.getByText("a hint")).toBeTruthy();
  });

  it("TextField shows the error in place of the hint and marks the input", () => {
    render(<TextField id="x" label="Amount" hint="a hint" error="Too much" className="font-mono" disabled />);
    const input = screen.getByLabelText("Amount") as HTMLInputElement;
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(input.className).toContain("font-mono");
    expect(input.disabled).toBe(true);
    expect(screen.queryByText("a hint")).toBeNull();
    expect(document.getElementById(input.getAttribute("aria-describedby")!)!.textContent).toBe("Too much");
  });

  it("PageHeader, StatCard and StatusPill render their parts", () => {
    render(
      <>
        <PageHeader title="Wallet" subtitle="Balances" action={<button>Refresh</button>} />
        <StatCard label="SOL" value="1.5" symbol="SOL" accent="cyan" hint="devnet" />
        <StatusPill tone="green" pulse className="w-full">
          Node Online
        </StatusPill>
      </>,
    );
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Wallet");
    expect(screen.getByText("Balances")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Refresh" })).toBeTruthy();
    expect(screen.getByText("devnet")).toBeTruthy();
    const pill = screen.getByText("Node Online");
    expect(pill.className).toContain("w-full");
    expect(pill.querySelector("span")!.className).toContain("animate-pulse");
  });
});

function Result({ text, other = 0 }: { text: string; other?: number }) {
  const ref = useRevealed<HTMLParagraphElement>();
  return (
    <p ref={ref} data-other={other}>
      {text}
    </p>
  );
}

describe("useRevealed", () => {
  afterEach(() => vi.restoreAllMocks());

  it("scrolls a result into view when it appears and when its text changes, not on other renders", () => {
    const reveals = watchReveals();
    const { rerender } = render(<Result text="Saved" />);
    rerender(<Result text="Saved" other={1} />);
    rerender(<Result text="Failed" other={1} />);
    expect(reveals.texts()).toEqual(["Saved", "Failed"]);
    expect(reveals.options()).toEqual([
      { block: "nearest", behavior: "smooth" },
      { block: "nearest", behavior: "smooth" },
    ]);
  });

  it("jumps without animation when the user asks for reduced motion", () => {
    const matchMedia = vi.spyOn(window, "matchMedia").mockImplementation(
      (q) => ({ matches: q === "(prefers-reduced-motion: reduce)", media: q }) as MediaQueryList,
    );
    const reveals = watchReveals();
    render(<Result text="Saved" />);
    expect(matchMedia).toHaveBeenCalled();
    expect(reveals.options()).toEqual([{ block: "nearest", behavior: "auto" }]);
  });
});

describe("SteadyLabel", () => {
  it("keeps the other text out of the button's name and text, as generated content", () => {
    render(
      <Button>
        <SteadyLabel text="Save" other="Saving…" />
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Save" });
    expect(button.textContent).toBe("Save");
    expect(button.querySelector("[data-other]")?.getAttribute("data-other")).toBe("Saving…");
  });
});
