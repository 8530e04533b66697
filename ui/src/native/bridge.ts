// Page side of the native bridge. Commands go out through the web view's
// script message handler, which answers with a JSON text: {"ok": value} or
// {"error": "text"}. Events come in through window.__corvantisEmit, which the
// native side calls with the event name and its payload.

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (e: BridgeEvent<T>) => void;

interface ScriptMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: {
        corvantis?: ScriptMessageHandler;
      };
    };
    __corvantisEmit?: (event: string, payload: unknown) => void;
    __corvantisEmitBatch?: (batch: unknown) => void;
  }
}

export const BRIDGE_UNAVAILABLE = "native bridge unavailable";

function transport(): ScriptMessageHandler | undefined {
  const handler = window.webkit?.messageHandlers?.corvantis;
  return handler && typeof handler.postMessage === "function" ? handler : undefined;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function decodeReply(reply: unknown): { ok: unknown } | { error: string } {
  let parsed: unknown = reply;
  if (typeof reply === "string") {
    try {
      parsed = JSON.parse(reply);
    } catch {
      return { error: `invalid reply from native bridge: ${reply}` };
    }
  }
  if (isRecord(parsed)) {
    if ("error" in parsed) {
      const err = parsed.error;
      return { error: typeof err === "string" ? err : JSON.stringify(err) };
    }
    if ("ok" in parsed) return { ok: parsed.ok };
  }
  return { error: `invalid reply from native bridge: ${String(reply)}` };
}

/** Calls a native command; rejects with an Error whose message is the command's error text. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = transport();
  if (!handler) throw new Error(BRIDGE_UNAVAILABLE);
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd: command, args }));
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
  const decoded = decodeReply(reply);
  if ("error" in decoded) throw new Error(decoded.error);
  return decoded.ok as T;
}

// Each registration gets its own entry so the same function subscribed twice
// is delivered twice and each unsubscribe removes only its own registration.
type Registration = { handler: EventHandler<unknown> };
const listeners = new Map<string, Set<Registration>>();

function emit(event: string, payload: unknown): void {
  const regs = listeners.get(event);
  if (!regs) return;
  // Snapshot, so handlers may unsubscribe (or subscribe) while being called.
  for (const reg of [...regs]) {
    if (!regs.has(reg)) continue;
    try {
      reg.handler({ event, payload });
    } catch (e) {
      // One failing handler must not keep the event from the others.
      console.error(`[bridge] handler for "${event}" failed:`, e);
    }
  }
}

/** Delivers a batch of [event, payload] pairs from the native side, in order, each as one event. */
function emitBatch(batch: unknown): void {
  if (!Array.isArray(batch)) return;
  for (const pair of batch) {
    if (Array.isArray(pair) && pair.length === 2 && typeof pair[0] === "string") emit(pair[0], pair[1]);
  }
}

window.__corvantisEmit = emit;
window.__corvantisEmitBatch = emitBatch;

/** Registers a handler for a native event; resolves with its unsubscribe function. */
export async function subscribe<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
  const reg: Registration = { handler: handler as EventHandler<unknown> };
  let regs = listeners.get(event);
  if (!regs) {
    regs = new Set();
    listeners.set(event, regs);
  }
  regs.add(reg);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(reg);
    if (current.size === 0) listeners.delete(event);
  };
}

/** The text a component shows for a failed call. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
