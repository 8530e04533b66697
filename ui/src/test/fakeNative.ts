import { act } from "@testing-library/react";
import { installTransport } from "./transport";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A fake native side: each command answers with its handler's value (awaited), or fails with the
 * text of what the handler throws. A command without a handler fails as the real dispatcher does.
 */
export function fakeNative(handlers: Record<string, CommandHandler> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  installTransport(async ({ cmd, args }) => {
    calls.push({ cmd, args });
    const h = handlers[cmd];
    if (!h) return JSON.stringify({ error: `Command ${cmd} not found` });
    try {
      const value = await h(args);
      return JSON.stringify({ ok: value === undefined ? null : value });
    } catch (e) {
      return JSON.stringify({ error: e instanceof Error ? e.message : String(e) });
    }
  });
  return {
    calls,
    handlers,
    names: () => calls.map((c) => c.cmd),
    count: (cmd: string) => calls.filter((c) => c.cmd === cmd).length,
    emit(event: string, payload: unknown) {
      act(() => window.__corvantisEmit!(event, payload));
    },
  };
}

/** Lets pending promise chains and zero-delay timers run (real timers). */
export async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}
