import { vi } from "vitest";

/** Installs a fake native transport answering every message with `reply(message)`. */
export function installTransport(reply: (message: { cmd: string; args: Record<string, unknown> }) => unknown) {
  const postMessage = vi.fn(async (raw: string) => reply(JSON.parse(raw) as { cmd: string; args: Record<string, unknown> }));
  window.webkit = { messageHandlers: { corvantis: { postMessage } } };
  return postMessage;
}

export function removeTransport() {
  delete window.webkit;
}
