// The page's scripts beside a minimal React 19 page built with the same Vite configuration in the same
// run: bytes, gzip (level 9) and Brotli (quality 11, as the program embeds the page), of what the page
// loads before its first screen (the entry script and what it imports statically) and of all its
// scripts (with the chunks it imports when a view needs them), each script compressed on its own as it
// is stored and served; then where each script's bytes go, by package or src/ folder, from its source
// map. "gzip share" is what the script's gzip size loses when that group's bytes are left out, so it
// counts what the group really adds.
// Run: node scripts/page-size.mjs [--files]   (--files: by source file instead of by group)
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, relative } from "node:path";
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

async function buildScripts(root, outDir) {
  const built = await build({
    root,
    configFile: join(UI, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, sourcemap: true },
  });
  const chunks = (Array.isArray(built) ? built[0] : built).output.filter((o) => o.type === "chunk");
  // Before the first screen: the entry and, through static imports, what it cannot run without.
  const initial = new Set();
  const reach = (name) => {
    if (initial.has(name)) return;
    initial.add(name);
    chunks.find((c) => c.fileName === name).imports.forEach(reach);
  };
  chunks.filter((c) => c.isEntry).forEach((c) => reach(c.fileName));
  if (initial.size === 0) throw new Error(`no entry script in ${outDir}`);
  return chunks.map((c) => {
    const file = join(outDir, c.fileName);
    // Measure the script as shipped: without the source-map comment this build added.
    const code = readFileSync(file, "utf8").replace(/\n\/\/# sourceMappingURL=\S+\s*$/, "");
    return { name: basename(c.fileName), initial: initial.has(c.fileName), code, map: readFileSync(`${file}.map`, "utf8"), mapFile: `${file}.map` };
  });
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

  const page = await buildScripts(UI, join(work, "page"));
  const reference = await buildScripts(REFERENCE, join(work, "reference"));

  const sizes = ({ code }) => [Buffer.byteLength(code), gzip(code), brotli(code)];
  const sum = (scripts) => scripts.map(sizes).reduce((a, b) => a.map((n, i) => n + b[i]), [0, 0, 0]);
  const minus = (a, b) => a.map((n, i) => n - b[i]);
  const header = (title) => `${title.padEnd(36)}${["raw", "gzip -9", "brotli 11"].map((h) => h.padStart(9)).join("  ")}`;
  const line = (name, row) => `${name.padEnd(36)}${row.map(bytes).join("  ")}`;

  const first = sum(page.filter((s) => s.initial));
  const all = sum(page);
  const ref = sum(reference);
  console.log(header("scripts, bytes"));
  console.log(line("page, before the first screen", first));
  console.log(line("page, all scripts", all));
  console.log(line(`reference (React 19 only, ${reference.length} script)`, ref));
  console.log(line("before the first screen minus ref.", minus(first, ref)));
  console.log(line("all scripts minus reference", minus(all, ref)));

  console.log(`\n${header("the page's scripts")}`);
  for (const s of page) console.log(line(`${s.name}${s.initial ? "" : " (later)"}`, sizes(s)));

  for (const s of page) {
    console.log(`\n${s.name}${s.initial ? ", before the first screen," : ", loaded later,"} by ${byFile ? "source file" : "package or folder"}:`);
    console.log("      raw  gzip share  group");
    for (const r of breakdown(s).slice(0, byFile ? 60 : s.initial ? 30 : 12)) {
      console.log(`${bytes(r.raw)}   ${bytes(r.share)}  ${r.group}`);
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
  rmSync(REFERENCE, { recursive: true, force: true });
}
