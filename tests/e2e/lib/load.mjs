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
// Returns the failed or malformed answers (at most five) and the size of the smallest answer text.
const LOAD = `
const [calls, parallel, cmd, args, done] = arguments;
let next = 0, smallest = Infinity;
const bad = [];
const one = async () => {
  while (next < calls) {
    next++;
    try {
      const text = await window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify({ cmd, args }));
      const reply = JSON.parse(text);
      if (!("ok" in reply)) bad.push(text.slice(0, 300));
      smallest = Math.min(smallest, text.length);
    } catch (e) {
      bad.push(String(e));
    }
  }
};
Promise.all(Array.from({ length: parallel }, one)).then(() => done({ bad: bad.slice(0, 5), smallest }));`;

export function answerLoad(driver, { calls, parallel, cmd, args }) {
  return driver.executeAsyncScript(LOAD, calls, parallel, cmd, args);
}
