import { describe, expect, it } from "vitest";
import { act, render } from "@testing-library/react";
import { fakeNative } from "../test/fakeNative";
import { NO_PASS_PHRASE, WalletKeeper, WalletSessionProvider, useWalletSession, type WalletSession } from "./walletSession";

const PASS = "correct horse battery";

/** Every value reachable from `root` through properties, own and inherited, enumerable or not. */
function reachable(root: unknown): unknown[] {
  const seen = new Set<unknown>();
  const walk = (v: unknown) => {
    if (seen.has(v)) return;
    seen.add(v);
    if ((typeof v !== "object" && typeof v !== "function") || v === null) return;
    for (let o: object | null = v as object; o && o !== Object.prototype && o !== Function.prototype; o = Object.getPrototypeOf(o)) {
      for (const key of Reflect.ownKeys(o)) {
        const d = Object.getOwnPropertyDescriptor(o, key)!;
        if ("value" in d) walk(d.value);
        else {
          try {
            walk(d.get?.call(v));
          } catch {
            // a getter of a class's prototype, reached without an instance
          }
        }
      }
    }
  };
  walk(root);
  return [...seen];
}

describe("the wallet session", () => {
  it("holds the pass phrase where neither the keeper's nor the panels' API reaches it", () => {
    const keeper = new WalletKeeper();
    keeper.hold(PASS);
    let session: WalletSession | null = null;
    function Probe() {
      session = useWalletSession();
      return null;
    }
    render(
      <WalletSessionProvider keeper={keeper}>
        <Probe />
      </WalletSessionProvider>,
    );
    expect(session!.unlocked).toBe(true);
    for (const api of [keeper, session]) {
      expect(reachable(api)).not.toContain(PASS);
      expect(JSON.stringify(api)).not.toContain(PASS);
      expect(String(Object.entries(api!))).not.toContain(PASS);
    }
  });

  it("starts and stops the node with the held pass phrase; without one no start is sent", async () => {
    const n = fakeNative({ start_node: () => ({ running: true, pid: 9 }), stop_node: () => true });
    const keeper = new WalletKeeper();
    expect(keeper.unlocked).toBe(false);
    await expect(keeper.startNode()).rejects.toThrow(NO_PASS_PHRASE);
    expect(n.count("start_node")).toBe(0);
    keeper.hold(PASS);
    await expect(keeper.startNode()).resolves.toMatchObject({ running: true, pid: 9 });
    await expect(keeper.stopNode()).resolves.toBe(true);
    expect(n.calls).toEqual([
      { cmd: "start_node", args: { password: PASS } },
      { cmd: "stop_node", args: {} },
    ]);
  });

  it("tells the panels when a pass phrase arrives", () => {
    const keeper = new WalletKeeper();
    const seen: boolean[] = [];
    function Probe() {
      seen.push(useWalletSession().unlocked);
      return null;
    }
    render(
      <WalletSessionProvider keeper={keeper}>
        <Probe />
      </WalletSessionProvider>,
    );
    act(() => keeper.hold(PASS));
    expect(seen[0]).toBe(false);
    expect(seen.at(-1)).toBe(true);
  });
});
