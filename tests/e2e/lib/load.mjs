// Loads shared by the window's load flow and its soak benchmark: large page calls made in the page
// itself, the stand-in's large "config --show" and a steady log flood.

// The stand-in's "config --show": reads the pass phrase, then prints about `bytes` of output.
export function configShow(bytes) {
  const line = "x".repeat(255);
  return [{ read_stdin_line: true }, { repeat: { times: Math.ceil(bytes / 256), steps: [{ out: line }] } }];
}

// Stand-in steps: `perSecond` log lines every second for `seconds`.
export function floodFor(seconds, perSecond) {
  return [{ repeat: { times: seconds, steps: [{ flood: { lines: perSecond, seed: 3 } }, { sleep: 1000 }] } }];
}

// Makes `calls` page calls of `cmd`, `parallel` at a time, through the page's own message handler.
// Returns how many were answered with a result and the size of the smallest such answer text, the
// command errors answered (at most five: a command may time out on a busy machine) and the
// rejected or malformed answers (at most five).
const LOAD = `
const [calls, parallel, cmd, args, done] = arguments;
let next = 0, ok = 0, smallest = Infinity;
const bad = [], errors = [];
const one = async () => {
  while (next < calls) {
    next++;
    try {
      const text = await window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify({ cmd, args }));
      const reply = JSON.parse(text);
      if ("ok" in reply) {
        ok++;
        smallest = Math.min(smallest, text.length);
      } else if (typeof reply.error === "string") {
        errors.push(reply.error);
      } else {
        bad.push(text.slice(0, 300));
      }
    } catch (e) {
      bad.push(String(e));
    }
  }
};
Promise.all(Array.from({ length: parallel }, one)).then(() =>
  done({ ok, smallest, errors: errors.slice(0, 5), bad: bad.slice(0, 5) }));`;

export function answerLoad(driver, { calls, parallel, cmd, args }) {
  return driver.executeAsyncScript(LOAD, calls, parallel, cmd, args);
}
