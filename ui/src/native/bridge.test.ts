import { afterEach, describe, expect, it, vi } from "vitest";
import { errorText, invoke, subscribe } from "./bridge";
import { installTransport, removeTransport } from "../test/transport";

afterEach(() => {
  removeTransport();
  vi.restoreAllMocks();
});

function emit(event: string, payload: unknown) {
  if (!window.__corvantisEmit) throw new Error("__corvantisEmit not installed");
  window.__corvantisEmit(event, payload);
}

describe("invoke", () => {
  it("posts the command and its arguments as one JSON text", async () => {
    const post = installTransport(() => '{"ok":null}');
    await invoke("start_node", { password: "pa ss" });
    await invoke("node_status");
    expect(post.mock.calls.map((c) => JSON.parse(c[0]))).toEqual([
      { cmd: "start_node", args: { password: "pa ss" } },
      { cmd: "node_status", args: {} },
    ]);
  });

  it.each([
    ["a string", '{"ok":"https://coordinator.test"}', "https://coordinator.test"],
    ["null (a command without result)", '{"ok":null}', null],
    ["false", '{"ok":false}', false],
    ["a record", '{"ok":{"running":true,"pid":42}}', { running: true, pid: 42 }],
    ["a list", '{"ok":[1,2]}', [1, 2]],
    ["an already decoded reply", { ok: { exists: true } }, { exists: true }],
  ])("resolves with the ok value: %s", async (_name, reply, expected) => {
    installTransport(() => reply);
    await expect(invoke("x")).resolves.toEqual(expected);
  });

  it.each([
    "ERR_CLI_MISSING: the command-line program is not installed",
    "first line\nsecond line",
    "",
  ])("rejects with an Error carrying exactly the error text %j", async (text) => {
    installTransport(() => JSON.stringify({ error: text }));
    const err = await invoke("start_node").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe(text);
  });

  it.each([
    ["no webkit object", () => removeTransport()],
    ["no message handlers", () => void (window.webkit = {})],
    ["no corvantis handler", () => void (window.webkit = { messageHandlers: {} })],
  ])("rejects with 'native bridge unavailable' when the transport is missing: %s", async (_name, setup) => {
    setup();
    await expect(invoke("coordinator_url")).rejects.toThrow(new Error("native bridge unavailable"));
  });

  it.each([
    ["not JSON", "<html>"],
    ["neither ok nor error", '{"result":1}'],
    ["a bare value", "42"],
  ])("rejects a malformed reply (%s) with a clear error", async (_name, reply) => {
    installTransport(() => reply);
    await expect(invoke("x")).rejects.toThrow(/^invalid reply from native bridge/);
  });

  it("turns a rejected transport promise into an Error", async () => {
    installTransport(() => Promise.reject("handler gone"));
    const err = await invoke("x").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe("handler gone");
  });

  it("routes framework plug-in commands like any other", async () => {
    const post = installTransport(() => '{"ok":null}');
    await invoke("plugin:opener|open_url", { url: "https://example.org" });
    expect(JSON.parse(post.mock.calls[0]![0])).toEqual({
      cmd: "plugin:opener|open_url",
      args: { url: "https://example.org" },
    });
  });
});

describe("subscribe", () => {
  it("delivers the event name and payload to every handler of that name only", async () => {
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    const offs = await Promise.all([subscribe("node-log", a), subscribe("node-log", b), subscribe("install-progress", other)]);

    const line = { timestamp: "t", level: "info", message: "hello" };
    emit("node-log", line);
    emit("unknown-event", { x: 1 });

    expect(a).toHaveBeenCalledExactlyOnceWith({ event: "node-log", payload: line });
    expect(b).toHaveBeenCalledExactlyOnceWith({ event: "node-log", payload: line });
    expect(other).not.toHaveBeenCalled();
    offs.forEach((off) => off());
  });

  it("stops delivery after unsubscribe and leaves the other handlers in place", async () => {
    const a = vi.fn();
    const b = vi.fn();
    const offA = await subscribe("install-progress", a);
    const offB = await subscribe("install-progress", b);

    offA();
    offA(); // a second call is harmless
    emit("install-progress", { phase: "starting", message: "m" });

    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledOnce();
    offB();
    emit("install-progress", { phase: "complete", message: "m" });
    expect(b).toHaveBeenCalledOnce();
  });

  it("keeps two registrations of the same function apart", async () => {
    const h = vi.fn();
    const off1 = await subscribe("node-log", h);
    const off2 = await subscribe("node-log", h);
    emit("node-log", 1);
    off1();
    emit("node-log", 2);
    off2();
    emit("node-log", 3);
    expect(h.mock.calls.map((c) => c[0].payload)).toEqual([1, 1, 2]);
  });

  it("still delivers to later handlers when one throws", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    const off1 = await subscribe("node-log", () => {
      throw new Error("boom");
    });
    const off2 = await subscribe("node-log", after);
    emit("node-log", "x");
    expect(after).toHaveBeenCalledOnce();
    expect(console.error).toHaveBeenCalled();
    off1();
    off2();
  });

  it("lets a handler unsubscribe another during delivery", async () => {
    const second = vi.fn();
    let offSecond = () => {};
    const offFirst = await subscribe("node-log", () => offSecond());
    offSecond = await subscribe("node-log", second);
    emit("node-log", "x");
    expect(second).not.toHaveBeenCalled();
    offFirst();
  });
});

describe("errorText", () => {
  it.each([
    [new Error("ERR_CLI_MISSING: gone"), "ERR_CLI_MISSING: gone"],
    ["plain text", "plain text"],
    [42, "42"],
    [null, "null"],
    [undefined, "undefined"],
  ])("turns %o into %j", (value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});

describe("batched events", () => {
  it("delivers each pair of a batch as one event, in order, to every listener", async () => {
    const seen: [string, unknown][] = [];
    const offLog = await subscribe<unknown>("node-log", (e) => seen.push([e.event, e.payload]));
    const offProgress = await subscribe<unknown>("install-progress", (e) => seen.push([e.event, e.payload]));
    window.__corvantisEmitBatch?.([
      ["node-log", { message: "a" }],
      ["install-progress", { phase: "starting" }],
      ["node-log", { message: "b" }],
      ["unheard", 1],
    ]);
    offLog();
    offProgress();
    expect(seen).toEqual([
      ["node-log", { message: "a" }],
      ["install-progress", { phase: "starting" }],
      ["node-log", { message: "b" }],
    ]);
  });

  it("skips malformed entries and keeps the rest", async () => {
    const seen: unknown[] = [];
    const off = await subscribe<unknown>("node-log", (e) => seen.push(e.payload));
    window.__corvantisEmitBatch?.([["node-log"], [1, 2], "x", ["node-log", 7], null]);
    window.__corvantisEmitBatch?.({ not: "a batch" });
    off();
    expect(seen).toEqual([7]);
  });
});
