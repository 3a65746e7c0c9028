// What the page benchmarks share: the program measured, the library cache, and how figures are
// summed up and printed.

import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');

/** LOREWELL_BIN, else the benchmark build, else the release build. */
export function benchProgram() {
  const bin =
    process.env.LOREWELL_BIN ??
    [join(root, 'build/bench/lorewell'), join(root, 'build/release/lorewell')].find((p) => existsSync(p));
  if (!bin || !existsSync(bin)) throw new Error('no lorewell program: build one (make build) or set LOREWELL_BIN');
  return bin;
}

/** The cache folder of the 100,000-note library. */
export const BENCH_CACHE = process.env.LOREWELL_BENCH_LIBRARY ?? join(root, 'build/bench-library');

export function percentile(samples, p) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil((p / 100) * sorted.length) - 1)];
}

export const fmtMs = (ms) => (ms === undefined ? '—' : ms >= 100 ? ms.toFixed(0) : ms >= 10 ? ms.toFixed(1) : ms.toFixed(2));

/** A Markdown table of `rows` (the first is the header), as lines with padded columns. */
export function markdownTable(rows) {
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => String(r[c]).length)));
  const line = (r) => '| ' + r.map((cell, c) => String(cell).padEnd(widths[c])).join(' | ') + ' |';
  return [line(rows[0]), '|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|', ...rows.slice(1).map(line)];
}
