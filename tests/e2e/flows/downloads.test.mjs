// A document the page makes and offers for download lands in the user's download folder under the
// page's name, with its exact content, never over an existing file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { windowFor } from "../lib/harness.mjs";
import { Page } from "../lib/page.mjs";

// What an export does: a Blob, a temporary address, a link clicked at once.
const OFFER = `
const [name, text] = arguments;
const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
const a = document.createElement("a");
a.href = url; a.download = name; document.body.appendChild(a); a.click(); a.remove();
setTimeout(() => URL.revokeObjectURL(url), 1000);`;

async function waitForFile(page, file) {
  await page.until(async () => fs.existsSync(file) && !fs.readdirSync(path.dirname(file)).some((n) => n.endsWith(".wkdownload")),
    `the download ${file}`);
  return fs.readFileSync(file, "utf8");
}

test("a page download goes to the configured download folder, numbered beside an existing file", async (t) => {
  let downloads;
  const s = await windowFor(t, {
    beforeStart(dirs) {
      downloads = path.join(dirs.home, "Téléchargements");
      fs.writeFileSync(path.join(dirs.config, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n');
      fs.mkdirSync(downloads);
      fs.writeFileSync(path.join(downloads, "corvantis-logs-2026-03-06.txt"), "kept\n");
    },
  });
  const page = new Page(s.driver);
  const text = "[12:00:01.250] [WARN] low disk\n[12:00:02.000] [INFO] ünïcödé ✓";
  await s.driver.executeScript(OFFER, "corvantis-logs-2026-03-06.txt", text);
  assert.equal(await waitForFile(page, path.join(downloads, "corvantis-logs-2026-03-06 (1).txt")), text);
  assert.equal(fs.readFileSync(path.join(downloads, "corvantis-logs-2026-03-06.txt"), "utf8"), "kept\n");
  // The page is still shown: the document was saved, not opened in its place.
  assert.match(await s.driver.getCurrentUrl(), /^corvantis:\/\/localhost\/index\.html$/);

  await s.driver.executeScript(OFFER, "../../escape.txt", "");
  assert.equal(await waitForFile(page, path.join(downloads, "escape.txt")), "");
  assert.ok(!fs.existsSync(path.join(s.dirs.root, "escape.txt")));
});

test("without a configured folder a download goes to ~/Downloads, created when missing", async (t) => {
  const s = await windowFor(t, {});
  const page = new Page(s.driver);
  await s.driver.executeScript(OFFER, "empty.txt", "");
  assert.equal(await waitForFile(page, path.join(s.dirs.home, "Downloads", "empty.txt")), "");
});
