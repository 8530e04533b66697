// Finding things on the page as a user does: by visible text, by role and accessible name, by a
// field's label. Never by class names. Every wait is bounded.
import { until } from "selenium-webdriver";
import { sleep } from "./harness.mjs";

// Runs inside the page: the visible elements matching a query.
//   q.text: visible text (exact after white-space folding, or a substring with q.partial)
//   q.role + q.name: ARIA role (explicit or implicit) and accessible name (exact or substring)
//   q.label: a form field by its label text, aria-label or placeholder
const FINDER = `
const q = arguments[0];
const root = arguments[1] || document.body;
const fold = (s) => (s || "").replace(/\\s+/g, " ").trim();
const matches = (have, want) => want === undefined || (q.partial ? fold(have).includes(want) : fold(have) === want);
const visible = (el) => {
  if (q.hidden) return true;
  if (!el.isConnected || !el.getClientRects().length) return false;
  const st = getComputedStyle(el);
  return st.visibility !== "hidden" && st.display !== "none";
};
const implicitRole = (el) => {
  const tag = el.tagName.toLowerCase();
  const type = (el.getAttribute("type") || "").toLowerCase();
  if (tag === "button") return "button";
  if (tag === "a" && el.hasAttribute("href")) return "link";
  if (/^h[1-6]$/.test(tag)) return "heading";
  if (tag === "input") {
    if (["button", "submit", "reset"].includes(type)) return "button";
    if (type === "checkbox") return "checkbox";
    if (type === "radio") return "radio";
    if (type === "range") return "slider";
    if (type === "number") return "spinbutton";
    return "textbox";
  }
  if (tag === "textarea") return "textbox";
  if (tag === "select") return el.multiple || el.size > 1 ? "listbox" : "combobox";
  if (tag === "dialog") return "dialog";
  if (tag === "nav") return "navigation";
  if (tag === "main") return "main";
  if (tag === "img") return "img";
  if (tag === "time") return "time";
  return null;
};
const role = (el) => el.getAttribute("role") || implicitRole(el);
const labelOf = (el) => {
  if (el.getAttribute("aria-label")) return el.getAttribute("aria-label");
  const by = el.getAttribute("aria-labelledby");
  if (by) return by.split(/\\s+/).map((id) => document.getElementById(id)?.textContent || "").join(" ");
  if (el.id) {
    const l = document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
    if (l) return l.textContent;
  }
  const wrap = el.closest("label");
  if (wrap) return wrap.textContent;
  return null;
};
const nameOf = (el) => {
  const l = labelOf(el);
  if (l !== null) return l;
  if (el.tagName === "IMG") return el.getAttribute("alt") || "";
  if (el.tagName === "INPUT" && ["button", "submit"].includes(el.type)) return el.value;
  if (["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName)) return el.getAttribute("placeholder") || el.getAttribute("title") || "";
  return el.textContent || el.getAttribute("title") || "";
};
const all = [...root.querySelectorAll("*")].filter((el) => !["SCRIPT", "STYLE"].includes(el.tagName));
let found;
if (q.role !== undefined) {
  found = all.filter((el) => role(el) === q.role && matches(nameOf(el), q.name) && visible(el));
} else if (q.label !== undefined) {
  found = all.filter((el) => ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName) &&
    (matches(labelOf(el), q.label) || matches(el.getAttribute("placeholder"), q.label)) && visible(el));
} else {
  // The deepest elements whose own text matches (not a container that merely holds it).
  found = all.filter((el) => matches(el.textContent, q.text) && visible(el) &&
    ![...el.children].some((c) => matches(c.textContent, q.text)));
}
return found;
`;

// Why a wait ended: its bound, or an error of the condition itself (which must not read as a timeout).
function waitFailure(e, timeout) {
  return e?.name === "TimeoutError" ? `after ${timeout} ms` : `(the wait failed: ${e?.name}: ${e?.message})`;
}

export class Page {
  constructor(driver) {
    this.driver = driver;
  }

  // q.within: an element to search inside (a region, a dialog).
  async query(q) {
    const { within, ...rest } = q;
    return this.driver.executeScript(FINDER, rest, within ?? null);
  }

  // Waits until the query finds something; the first match.
  async find(q, timeout = 10000) {
    let last = [];
    try {
      await this.driver.wait(async () => {
        last = await this.query(q);
        return last.length > 0;
      }, timeout);
    } catch (e) {
      const { within, ...shown } = q;
      throw new Error(`nothing on the page matches ${JSON.stringify(shown)} ${waitFailure(e, timeout)}:\n${await this.bodyText()}`);
    }
    return last[0];
  }

  // Waits until the query finds nothing.
  async gone(q, timeout = 10000) {
    try {
      await this.driver.wait(async () => (await this.query(q)).length === 0, timeout);
    } catch (e) {
      throw new Error(`${JSON.stringify({ ...q, within: undefined })} still on the page ${waitFailure(e, timeout)}:\n${await this.bodyText()}`);
    }
  }

  text(text, opts = {}) { return this.find({ text, ...opts }, opts.timeout); }
  role(role, name, opts = {}) { return this.find({ role, name, ...opts }, opts.timeout); }
  button(name, opts = {}) { return this.role("button", name, opts); }
  field(label, opts = {}) { return this.find({ label, ...opts }, opts.timeout); }

  async has(q) { return (await this.query(q)).length > 0; }

  async click(name, opts) {
    const b = await this.button(name, opts);
    await this.driver.wait(until.elementIsEnabled(b), 10000);
    await b.click();
    return b;
  }

  async type(label, text, opts) {
    const f = await this.field(label, opts);
    await f.clear();
    if (text) await f.sendKeys(text);
    return f;
  }

  // Picks the option showing `optionText` in the list labelled `label`.
  async choose(label, optionText) {
    const select = await this.field(label);
    const options = await select.findElements({ css: "option" });
    for (const o of options) {
      if ((await o.getText()).trim() === optionText) {
        await o.click();
        return;
      }
    }
    throw new Error(`the list ${label} has no option ${optionText}`);
  }

  async bodyText() {
    try { return await this.driver.executeScript("return document.body ? document.body.innerText : ''"); } catch { return ""; }
  }

  // Two animation frames: what the DOM says has been painted.
  async painted() {
    await this.driver.executeAsyncScript("const done = arguments[arguments.length - 1];" +
      "requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  }

  // Polls an arbitrary condition (a bound for a hung flow, never a timing assertion).
  async until(fn, what, timeout = 15000) {
    try {
      await this.driver.wait(fn, timeout);
    } catch (e) {
      throw new Error(`${what} did not happen ${waitFailure(e, timeout)}:\n${await this.bodyText()}`);
    }
  }

  // Samples the page's text as fast as WebDriver allows until `done(text)` holds; every distinct
  // text seen, in order (for states that pass quickly, such as installation phases).
  async sample(done, what, timeout = 60000) {
    const seen = [];
    const deadline = Date.now() + timeout;
    for (;;) {
      const text = await this.bodyText();
      if (seen[seen.length - 1] !== text) seen.push(text);
      if (done(text)) return seen;
      if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeout} ms:\n${text}`);
    }
  }

  // The label of the field that has the keyboard focus, or the focused element's tag.
  async focused() {
    return this.driver.executeScript(() => {
      const el = document.activeElement;
      return el?.labels?.[0]?.textContent ?? el?.tagName ?? null;
    });
  }

  // Waits until the element lies wholly inside the window (a smooth scroll may still be moving it).
  async inView(el, what) {
    const where = () => this.driver.executeScript(
      "const r = arguments[0].getBoundingClientRect(); const m = document.querySelector('main');" +
      "return [Math.round(r.top), Math.round(r.bottom), innerHeight, m.scrollTop, m.scrollHeight, m.clientHeight];", el);
    let last;
    try {
      await this.driver.wait(async () => {
        last = await where();
        return last[0] >= 0 && last[1] <= last[2];
      }, 5000);
    } catch {
      throw new Error(`${what} is not inside the window: it spans y = ${last[0]} to ${last[1]} of ${last[2]}` +
        ` (the main area scrolled to ${last[3]} of ${last[4]}, showing ${last[5]})`);
    }
  }

  // Calls a native command through the page bridge (for set-up and checks only).
  async invoke(cmd, args = {}) {
    return this.driver.executeAsyncScript(
      "const [cmd, args, done] = arguments;" +
      "window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify({ cmd, args }))" +
      ".then((t) => done(JSON.parse(t)), (e) => done({ error: String(e) }));",
      cmd, args);
  }
}

// Sets the window's inner size. The new size may land after setRect returns, so the frame around
// the page is measured from the outer and inner sizes read together, and the request repeated
// until the inner size settles on the one asked for.
export async function resize(driver, width, height) {
  const inner = () => driver.executeScript("return [window.innerWidth, window.innerHeight]");
  let frame = [0, 0];
  const seen = [];
  for (let attempt = 0; attempt < 5; attempt++) {
    await driver.manage().window().setRect({ width: width + frame[0], height: height + frame[1] });
    const deadline = Date.now() + 3000;
    let now = await inner();
    while (!(now[0] === width && now[1] === height) && Date.now() < deadline) {
      await sleep(100);
      now = await inner();
    }
    seen.push(now.join(" × "));
    if (now[0] === width && now[1] === height) {
      await new Page(driver).painted();
      return;
    }
    const rect = await driver.manage().window().getRect();
    const again = await inner();
    frame = [rect.width - again[0], rect.height - again[1]];
  }
  throw new Error(`the window never took the inner size ${width} × ${height}; it showed ${seen.join(", ")}`);
}
