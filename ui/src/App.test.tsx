import { afterEach, describe, expect, it } from "vitest";
import { render, waitFor } from "@testing-library/react";
import App from "./App";
import { installTransport, removeTransport } from "./test/transport";

afterEach(() => removeTransport());

async function settled(container: HTMLElement) {
  return waitFor(() => {
    const el = container.querySelector("#bridge-answer, #bridge-error");
    if (!el) throw new Error("no answer yet");
    return el;
  });
}

describe("App", () => {
  it("asks the native side for the coordinator address and shows it", async () => {
    const post = installTransport(({ cmd }) =>
      cmd === "coordinator_url" ? '{"ok":"https://coordinator.test:8443"}' : '{"error":"unexpected"}',
    );
    const { container } = render(<App />);
    const el = await settled(container);
    expect(el.id).toBe("bridge-answer");
    expect(el.textContent).toBe("Coordinator: https://coordinator.test:8443");
    expect(container.querySelector("#bridge-error")).toBeNull();
    expect(JSON.parse(post.mock.calls[0]![0])).toEqual({ cmd: "coordinator_url", args: {} });
  });

  it.each([
    ["a command error", () => void installTransport(() => '{"error":"coordinator unreachable"}'), "coordinator unreachable"],
    ["no native bridge", () => removeTransport(), "native bridge unavailable"],
  ])("shows the error text on %s", async (_name, setup, text) => {
    setup();
    const { container } = render(<App />);
    const el = await settled(container);
    expect(el.id).toBe("bridge-error");
    expect(el.textContent).toBe(text);
    expect(container.querySelector("#bridge-answer")).toBeNull();
  });
});
