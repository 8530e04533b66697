// The page script's size beside a minimal React 19 page built with the same Vite configuration in the
// same run: bytes, gzip (level 9) and Brotli (quality 11, as the program embeds the page), then where the
// page's script goes, by package or src/ folder, from its source map. "gzip share" is what the script's
// gzip size loses when that group's bytes are left out, so it counts what the group really adds.
// Run: node scripts/page-size.mjs [--files]   (--files: by source file instead of by group)
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { TraceMap, eachMapping } from "@jridgewell/trace-mapping";
import { build } from "vite";

const UI = dirname(dirname(fileURLToPath(import.meta.url)));
const byFile = process.argv.includes("--files");

// The reference lives under node_modules so that it resolves the page's own React.
const REFERENCE = join(UI, "node_modules/.cache/page-size-reference");
const REFERENCE_FILES = {
  "index.html": `<!doctype html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>Reference</title><script type="module" src="/main.tsx"></script></head>
  <body><div id="root"></div></body>
</html>
`,
  "main.tsx": `import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <p>Hello</p>
  </StrictMode>,
);
`,
};

async function buildScript(root, outDir) {
  await build({
    root,
    configFile: join(UI, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, sourcemap: true },
  });
  const assets = join(outDir, "assets");
  const js = readdirSync(assets).filter((f) => f.endsWith(".js"));
  if (js.length !== 1) throw new Error(`expected one script in ${assets}, found ${js.length}`);
  const file = join(assets, js[0]);
  // Measure the script as shipped: without the source-map comment this build added.
  const code = readFileSync(file, "utf8").replace(/\n\/\/# sourceMappingURL=\S+\s*$/, "");
  return { code, map: readFileSync(`${file}.map`, "utf8"), mapFile: `${file}.map` };
}

const gzip = (text) => gzipSync(text, { level: 9 }).length;
const brotli = (text) =>
  brotliCompressSync(text, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const bytes = (n) => n.toLocaleString("en-US").padStart(9);

// Cuts the script into the stretches each source produced; what no mapping claims (the start of a
// line before its first mapping, a line without any) is the bundler's own glue.
function pieces({ code, map, mapFile }) {
  const lines = code.split("\n");
  const starts = lines.map(() => []);
  eachMapping(new TraceMap(map, mapFile), (m) => starts[m.generatedLine - 1]?.push(m));
  const out = [];
  lines.forEach((text, line) => {
    const marks = starts[line].sort((a, b) => a.generatedColumn - b.generatedColumn);
    out.push({ line, start: 0, end: marks[0]?.generatedColumn ?? text.length, source: null });
    marks.forEach((m, i) => {
      const end = marks[i + 1]?.generatedColumn ?? text.length;
      out.push({ line, start: m.generatedColumn, end, source: m.source });
    });
  });
  return { lines, pieces: out.filter((p) => p.end > p.start) };
}

function groupOf(source) {
  if (source == null) return "(bundler glue)";
  const path = relative(UI, source);
  if (byFile) return path.replace(/^.*node_modules\//, "");
  const pkg = path.match(/node_modules\/((?:@[^/]+\/)?[^/]+)/);
  if (pkg) return pkg[1];
  const folder = path.match(/(?:^|\/)src\/([^/]+)\//);
  return folder ? `src/${folder[1]}/` : path.replace(/^.*?(?:^|\/)src\//, "src/");
}

function breakdown(script) {
  const { lines, pieces: all } = pieces(script);
  const whole = gzip(script.code);
  const groups = new Map();
  for (const p of all) {
    const g = groupOf(p.source);
    groups.set(g, (groups.get(g) ?? 0) + Buffer.byteLength(lines[p.line].slice(p.start, p.end)));
  }
  const rows = [];
  for (const [group, raw] of groups) {
    const kept = lines.map(() => []);
    for (const p of all) if (groupOf(p.source) !== group) kept[p.line].push(lines[p.line].slice(p.start, p.end));
    rows.push({ group, raw, share: whole - gzip(kept.map((l) => l.join("")).join("\n")) });
  }
  return rows.sort((a, b) => b.share - a.share);
}

// Piped into head, the report stops early without a stack trace.
process.stdout.on("error", (e) => {
  if (e.code !== "EPIPE") throw e;
  process.exit(0);
});

const work = mkdtempSync(join(tmpdir(), "page-size-"));
try {
  rmSync(REFERENCE, { recursive: true, force: true });
  mkdirSync(REFERENCE, { recursive: true });
  for (const [name, text] of Object.entries(REFERENCE_FILES)) writeFileSync(join(REFERENCE, name), text);

  const page = await buildScript(UI, join(work, "page"));
  const reference = await buildScript(REFERENCE, join(work, "reference"));

  console.log(`${"script, bytes".padEnd(25)}${["raw", "gzip -9", "brotli 11"].map((h) => h.padStart(9)).join("  ")}`);
  const sizes = ({ code }) => [Buffer.byteLength(code), gzip(code), brotli(code)];
  const rows = [["page", sizes(page)], ["reference (React 19 only)", sizes(reference)]];
  rows.push(["page minus reference", rows[0][1].map((n, i) => n - rows[1][1][i])]);
  for (const [name, row] of rows) console.log(`${name.padEnd(25)}${row.map(bytes).join("  ")}`);

  console.log(`\nthe page's script by ${byFile ? "source file" : "package or folder"}:`);
  console.log("      raw  gzip share  group");
  for (const r of breakdown(page).slice(0, byFile ? 60 : 30)) {
    console.log(`${bytes(r.raw)}   ${bytes(r.share)}  ${r.group}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
  rmSync(REFERENCE, { recursive: true, force: true });
}
