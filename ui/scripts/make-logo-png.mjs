// Renders public/corvantis-logo.png, the raster twin of public/corvantis-logo.svg, with nothing but
// Node's own zlib: 256x256 RGBA, three times the largest size the page shows it at (80 pixels).
// Run: node scripts/make-logo-png.mjs
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { fileURLToPath } from "node:url";

const SIZE = 256;
const S = SIZE / 512; // the SVG is drawn on a 512 grid

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
const CYAN = hex("#00d4ff");
const PURPLE = hex("#a855f7");
const GREEN = hex("#22c55e");
const PALE = hex("#e0f9ff");

const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const clamp01 = (x) => Math.min(1, Math.max(0, x));
// Anti-aliased coverage from a signed distance in pixels (negative inside).
const cover = (sd) => clamp01(0.5 - sd);

// Premultiplied float canvas.
const px = new Float64Array(SIZE * SIZE * 4);
function over(i, rgb, a) {
  if (a <= 0) return;
  const k = 1 - a;
  px[i] = rgb[0] * a + px[i] * k;
  px[i + 1] = rgb[1] * a + px[i + 1] * k;
  px[i + 2] = rgb[2] * a + px[i + 2] * k;
  px[i + 3] = a + px[i + 3] * k;
}

const C = 256 * S;
const orbits = [
  { angle: -30, opacity: 1 },
  { angle: 30, opacity: 1 },
  { angle: 90, opacity: 0.7 },
].map((o) => ({ ...o, cos: Math.cos((o.angle * Math.PI) / 180), sin: Math.sin((o.angle * Math.PI) / 180) }));
const RX = 210 * S;
const RY = 78 * S;
const STROKE = 14 * S;

// Distance from (x, y) to an ellipse outline, first-order approximation.
function ellipseDistance(x, y, o) {
  const dx = x - C;
  const dy = y - C;
  const u = dx * o.cos + dy * o.sin;
  const v = -dx * o.sin + dy * o.cos;
  const g = Math.sqrt((u * u) / (RX * RX) + (v * v) / (RY * RY));
  if (g === 0) return RY;
  const gx = u / (RX * RX * g);
  const gy = v / (RY * RY * g);
  return Math.abs(g - 1) / Math.hypot(gx, gy);
}

function coreColour(x, y) {
  const r = 76 * S;
  const fx = C - r + 0.42 * 2 * r;
  const fy = C - r + 0.38 * 2 * r;
  const t = clamp01(Math.hypot(x - fx, y - fy) / (0.62 * 2 * r));
  return t < 0.35 ? mix(PALE, CYAN, t / 0.35) : mix(CYAN, PURPLE, (t - 0.35) / 0.65);
}

const satellites = [
  { x: 438, y: 151, r: 18, rgb: CYAN },
  { x: 74, y: 151, r: 15, rgb: PURPLE },
  { x: 256, y: 466, r: 13, rgb: GREEN },
].map((s) => ({ x: s.x * S, y: s.y * S, r: s.r * S, rgb: s.rgb }));

for (let py = 0; py < SIZE; py++) {
  for (let pxl = 0; pxl < SIZE; pxl++) {
    const x = pxl + 0.5;
    const y = py + 0.5;
    const i = (py * SIZE + pxl) * 4;
    const d = Math.hypot(x - C, y - C);

    const haloR = 150 * S;
    if (d < haloR) over(i, CYAN, 0.35 * (1 - d / haloR));

    const orbitRgb = mix(CYAN, PURPLE, clamp01((x + y) / (2 * SIZE)));
    for (const o of orbits) {
      over(i, orbitRgb, o.opacity * cover(ellipseDistance(x, y, o) - STROKE / 2));
    }

    over(i, coreColour(x, y), cover(d - 76 * S));

    for (const s of satellites) over(i, s.rgb, cover(Math.hypot(x - s.x, y - s.y) - s.r));
  }
}

// PNG encoding: 8-bit RGBA, no interlace, filter 0 on every row.
const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "ascii");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

const raw = Buffer.alloc(SIZE * (1 + SIZE * 4));
for (let y = 0; y < SIZE; y++) {
  const row = y * (1 + SIZE * 4);
  raw[row] = 0;
  for (let x = 0; x < SIZE; x++) {
    const i = (y * SIZE + x) * 4;
    const a = px[i + 3];
    const o = row + 1 + x * 4;
    for (let c = 0; c < 3; c++) raw[o + c] = a > 0 ? Math.round(clamp01(px[i + c] / a) * 255) : 0;
    raw[o + 3] = Math.round(clamp01(a) * 255);
  }
}

const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(SIZE, 0);
ihdr.writeUInt32BE(SIZE, 4);
ihdr[8] = 8; // bit depth
ihdr[9] = 6; // colour type RGBA

const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", ihdr),
  chunk("IDAT", deflateSync(raw, { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);

const target = fileURLToPath(new URL("../public/corvantis-logo.png", import.meta.url));
writeFileSync(target, png);
console.log(`wrote ${target} (${png.length} bytes)`);
