#!/usr/bin/env node
// The native window's start and memory: the program (a benchmark build, which runs a page script
// given by LOREWELL_BENCH_PAGE_SCRIPT) launched in its window on a private Xvfb display and
// session bus (no notification-area host), on an empty data folder and on a copy of the
// 100,000-note library. Measures launch → first paint (the page's first frame with its skeleton
// or the app in the document, reported by the page at the frame after it and logged by the shell
// with the monotonic clock) and, as a check, launch → the screen showing more than a blank window
// (rows of the Xvfb screen read through Xlib); launch → the app's frame drawn. Then reads
// /proc/<pid>/smaps_rollup of the program and every process under it (the web and network
// processes) after start and after opening three notes. Prints a table and writes JSON.
//
//   node tests/e2e/bench-native.mjs [--starts N] [--settle S] [--idle S] [--notes N] [--library DIR] [--out FILE]
//                                   [--label TEXT] [--shots DIR] [--smaps DIR]
//
// --shots writes the screen at the first paint and after the notes; --smaps the smaps of every
// process after the notes, to see what holds the memory.
// LOREWELL_BIN picks the program (default build/bench/lorewell, else build/release/lorewell; a
// build without the benchmark hook never reports a paint). LOREWELL_BENCH_LIBRARY (or --library)
// is the library's cache folder (default build/bench-library); without it only the empty data
// folder is measured. The library is copied first: the cache is never written.

import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';
import { BENCH_CACHE, benchProgram, markdownTable, percentile } from './bench-common.mjs';

const root = resolve(import.meta.dirname, '../..');
const { values: options } = parseArgs({
  options: {
    starts: { type: 'string', default: '5' },
    settle: { type: 'string', default: '5' },
    idle: { type: 'string', default: '30' },
    notes: { type: 'string', default: '3' },
    library: { type: 'string' },
    out: { type: 'string', default: join(root, 'build/bench-native.json') },
    label: { type: 'string', default: '' },
    shots: { type: 'string' },
    smaps: { type: 'string' },
  },
});
const STARTS = Number(options.starts);
const SETTLE_MS = Number(options.settle) * 1000;
const IDLE_MS = Number(options.idle) * 1000;
const NOTES = Number(options.notes);
if (!(STARTS >= 1) || !(SETTLE_MS >= 0) || !(IDLE_MS >= 0)) throw new Error('--starts, --settle and --idle take numbers');
const BIN = benchProgram();
const LIBRARY = options.library ? resolve(options.library) : BENCH_CACHE;
const X_SCREEN = join(import.meta.dirname, 'support/x_screen.py');
// A start that never paints is a failure, not a slow figure.
const START_TIMEOUT_MS = 120_000;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the shell's log

// Helpers that live for the whole run, ended with it.
const helpers = new Set();
function helper(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });
  helpers.add(child);
  child.once('exit', () => helpers.delete(child));
  return child;
}
function endHelpers() {
  for (const child of helpers) child.kill('SIGKILL');
}
process.once('exit', endHelpers);
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(130));

function firstLine(child, what) {
  return new Promise((done, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => done(line.trim()));
    child.once('exit', (code) => fail(new Error(`${what} ended (${code}) before it said anything`)));
  });
}

async function startDisplay() {
  // A black root (-br): a mapped window shows against it, a blank one as a single colour.
  const xvfb = helper('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp', '-br', '-noreset']);
  const display = `:${await firstLine(xvfb, 'Xvfb')}`;
  const bus = helper('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  return { display, bus: await firstLine(bus, 'dbus-daemon') };
}

// The page's side, run from the start of the document. "painted": the frame after the first one
// drawn with the skeleton ([data-skeleton]) or the app (#root's first child) in the document;
// "ready": the same for the app's frame. With notes to open it opens them one at a time by route,
// each reported once its editor is editable and a frame has passed.
function pageScript({ open, settleMs, idleMs }) {
  return `(() => {
  const post = (text) => window.webkit.messageHandlers.lorewell_bench.postMessage(text);
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // The frame whose callbacks see test() true draws it; the next frame's callbacks run once it is drawn.
  const drawn = async (test) => {
    while (!test()) await frame();
    await frame();
  };
  (async () => {
    await drawn(() => document.querySelector('[data-skeleton], #root > *'));
    post('painted');
    const nav = performance.getEntriesByType('navigation')[0];
    const resources = performance.getEntriesByType('resource').map((r) => [r.name.replace(location.origin, ''), Math.round(r.startTime), Math.round(r.responseEnd)]);
    post('timeline ' + JSON.stringify({ origin: performance.timeOrigin, paintedAt: Math.round(performance.now()),
      html: nav && [Math.round(nav.requestStart), Math.round(nav.responseEnd), Math.round(nav.domInteractive), Math.round(nav.domContentLoadedEventEnd)], resources }));
    await drawn(() => window.__lorewellPage && document.querySelector('#root .ant-layout-header'));
    post('ready');
    await sleep(${settleMs});
    post('settled');
    if (${open} === 0) return;
    await sleep(1000);
    const { commands } = window.__lorewellPage;
    let notes = (await commands.listNotes({ page: 1, page_size: ${open} })).items;
    for (let i = notes.length; i < ${open}; i++) {
      const body = Array.from({ length: 40 }, (_, k) => '第 ' + k + ' 段：native benchmark note ' + i + ' with **bold** text.').join('\\n\\n');
      notes.push(await commands.createNote({ title: '启动测试 ' + i, content: '# 启动测试 ' + i + '\\n\\n' + body, folder_id: null }));
    }
    for (const note of notes.slice(0, ${open})) {
      const t0 = performance.now();
      location.hash = '#/notes/' + note.id;
      await drawn(() => document.querySelector('[data-note-editor="' + note.id + '"] .ProseMirror[contenteditable="true"]'));
      post('opened ' + note.id + ' ' + (performance.now() - t0).toFixed(0));
    }
    await sleep(${settleMs});
    post('done');
    if (${idleMs} === 0) return;
    await sleep(${idleMs});
    post('idle');
  })().catch((e) => post('failed ' + (e && e.stack ? e.stack : e)));
})();
`;
}

// The program's process and every process under it, by walking parent ids.
function processTree(pid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(name), ppid);
    } catch {
      // gone meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++)
    for (const [child, parent] of parents) if (parent === tree[i] && !tree.includes(child)) tree.push(child);
  return tree;
}

// RSS, PSS, private (clean + dirty) and anonymous memory of each process, in MB.
function memory(pid) {
  const rows = [];
  for (const p of processTree(pid)) {
    let text, comm;
    try {
      text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      comm = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    rows.push({
      pid: p,
      name: p === pid ? 'lorewell' : comm,
      rss: kb('Rss') / 1024,
      pss: kb('Pss') / 1024,
      private: (kb('Private_Clean') + kb('Private_Dirty')) / 1024,
      privateDirty: kb('Private_Dirty') / 1024,
      anonymous: kb('Anonymous') / 1024,
      swap: kb('Swap') / 1024,
    });
  }
  const total = { pid: 0, name: 'all' };
  for (const key of ['rss', 'pss', 'private', 'privateDirty', 'anonymous', 'swap'])
    total[key] = rows.reduce((sum, r) => sum + r[key], 0);
  return [...rows, total];
}

async function shot(display, file) {
  const child = helper('python3', [X_SCREEN, 'shot', display, file]);
  await new Promise((done) => child.once('exit', done));
}

/** One launch: its marks (ms after launch) and, when asked, memory after start and after notes. */
async function launch({ display, bus }, dataDir, { open, label }) {
  const work = mkdtempSync(join(tmpdir(), 'lorewell-native-bench-'));
  const script = join(work, 'page.js');
  writeFileSync(script, pageScript({ open, settleMs: SETTLE_MS, idleMs: IDLE_MS }));
  const watchArgs = [X_SCREEN, 'watch', display, String(START_TIMEOUT_MS / 1000)];
  if (options.shots) watchArgs.push(join(options.shots, `${label}-screen.png`));
  const watcher = helper('python3', watchArgs);
  const screen = firstLine(watcher, 'the screen watcher');
  await sleep(300); // the watcher's Xlib connection is up before the launch
  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: bus,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    LOREWELL_DATA_DIR: dataDir,
    XDG_CONFIG_HOME: join(work, 'config'),
    LOREWELL_BENCH_PAGE_SCRIPT: script,
  };
  delete env.WAYLAND_DISPLAY;
  const wall0 = Date.now();
  const t0 = nowMs();
  let timeline = null;
  const app = spawn(BIN, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  helpers.add(app);
  const marks = {};
  const opened = [];
  const waiters = [];
  const log = [];
  let failure = null;
  const settle = () => {
    for (const w of waiters.splice(0)) w();
  };
  createInterface({ input: app.stdout }).on('line', (line) => {
    log.push(line);
    const m = /\[bench\] (\w+)(?: (.*?))? monotonic=([\d.]+)/.exec(line);
    if (!m) return;
    const at = Number(m[3]) - t0;
    if (m[1] === 'timeline') {
      // The page's clock starts at its navigation, given as wall-clock time.
      const t = JSON.parse(m[2]);
      const since = t.origin - wall0;
      timeline = { navigationStart: Math.round(since), paintedAt: Math.round(since + t.paintedAt), html: t.html?.map((v) => Math.round(since + v)),
        resources: t.resources.map(([name, start, end]) => [name, Math.round(since + start), Math.round(since + end)]) };
    } else if (m[1] === 'opened') {
      const [id, ms] = m[2].split(' ');
      opened.push({ id: Number(id), ms: Number(ms) });
    } else if (m[1] === 'failed') failure = m[2];
    else marks[m[1]] ??= at;
    settle();
  });
  createInterface({ input: app.stderr }).on('line', (line) => log.push(line));
  app.once('exit', (code) => {
    failure ??= `the program ended (${code})`;
    settle();
  });
  const until = async (test, what, limitMs = START_TIMEOUT_MS) => {
    const end = nowMs() + limitMs;
    while (!test()) {
      if (failure) throw new Error(`${label}: ${failure} before ${what}\n${log.slice(-30).join('\n')}`);
      if (nowMs() > end) throw new Error(`${label}: no ${what} in ${limitMs} ms\n${log.slice(-30).join('\n')}`);
      await new Promise((done) => {
        waiters.push(done);
        setTimeout(done, 200);
      });
    }
  };
  const result = { marks, get timeline() { return timeline; } };
  try {
    await until(() => marks.painted !== undefined, 'first paint (a build without LOREWELL_BENCH=ON never reports one)');
    const seen = await screen;
    result.screenMs = seen.startsWith('painted ') ? Number(seen.split(' ')[1]) - t0 : null;
    if (options.shots) await shot(display, join(options.shots, `${label}-first-paint.png`));
    await until(() => marks.ready !== undefined, 'the app drawn');
    if (open > 0) {
      await until(() => marks.settled !== undefined, 'settling after start');
      result.memoryAtStart = memory(app.pid);
      await until(() => marks.done !== undefined, `${open} notes opened`);
      result.memoryAfterNotes = memory(app.pid);
      if (options.smaps)
        for (const p of processTree(app.pid))
          try {
            const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
            writeFileSync(join(options.smaps, `${label}-${p}-${name}.smaps`), readFileSync(`/proc/${p}/smaps`));
          } catch {
            // gone meanwhile
          }
      result.opened = opened;
      if (IDLE_MS > 0) {
        await until(() => marks.idle !== undefined, 'the idle wait', START_TIMEOUT_MS + IDLE_MS);
        result.memoryIdle = memory(app.pid);
      }
      if (options.shots) await shot(display, join(options.shots, `${label}-notes.png`));
    }
  } finally {
    watcher.kill('SIGKILL');
    app.kill('SIGTERM');
    const ended = await Promise.race([new Promise((done) => app.once('exit', () => done(true))), sleep(10_000)]);
    if (!ended && app.exitCode === null) app.kill('SIGKILL');
    rmSync(work, { recursive: true, force: true });
  }
  return result;
}

async function measureLibrary(display, name, source) {
  const dataDir = mkdtempSync(join(tmpdir(), `lorewell-native-${name}-`));
  try {
    if (source) {
      process.stderr.write(`copying ${source}\n`);
      cpSync(source, dataDir, { recursive: true });
    }
    // The first start on the folder makes or upgrades its database: reported, not summed up.
    const first = await launch(display, dataDir, { open: 0, label: `${name}-first` });
    const starts = [];
    for (let i = 0; i < STARTS; i++) starts.push(await launch(display, dataDir, { open: 0, label: `${name}-${i}` }));
    const notes = await launch(display, dataDir, { open: NOTES, label: `${name}-notes` });
    const pick = (runs, key) => runs.map(key).filter((v) => v !== null && v !== undefined);
    const stat = (values) => (values.length ? { p50: percentile(values, 50), max: Math.max(...values), n: values.length } : null);
    return {
      name,
      firstStart: { painted: first.marks.painted, screen: first.screenMs, ready: first.marks.ready },
      painted: stat(pick(starts, (s) => s.marks.painted)),
      screen: stat(pick(starts, (s) => s.screenMs)),
      ready: stat(pick(starts, (s) => s.marks.ready)),
      opened: notes.opened,
      // Where the time before the first paint went, on the last start (ms after launch).
      timeline: starts.at(-1).timeline,
      memoryAtStart: notes.memoryAtStart,
      memoryAfterNotes: notes.memoryAfterNotes,
      memoryIdle: notes.memoryIdle,
    };
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
}

const f0 = (v) => (v === null || v === undefined ? '—' : v.toFixed(0));

function table(results) {
  const out = [];
  const rows = [['library', 'first start: paint / screen / app', `paint p50 (max), ${STARTS} starts`, 'screen p50 (max)', 'app drawn p50 (max)']];
  for (const lib of results.libraries) {
    const pm = (s) => (s ? `${f0(s.p50)} (${f0(s.max)})` : '—');
    rows.push([lib.name, `${f0(lib.firstStart.painted)} / ${f0(lib.firstStart.screen)} / ${f0(lib.firstStart.ready)} ms`,
      `${pm(lib.painted)} ms`, `${pm(lib.screen)} ms`, `${pm(lib.ready)} ms`]);
  }
  out.push(...markdownTable(rows), '');
  for (const lib of results.libraries) {
    for (const [when, mem] of [
      [`${SETTLE_MS / 1000} s after start`, lib.memoryAtStart],
      [`${SETTLE_MS / 1000} s after opening ${NOTES} notes`, lib.memoryAfterNotes],
      [`${(SETTLE_MS + IDLE_MS) / 1000} s after opening ${NOTES} notes`, lib.memoryIdle],
    ]) {
      if (!mem) continue;
      out.push(`${lib.name}, ${when} (MB):`);
      const memRows = [['process', 'RSS', 'PSS', 'private', 'private dirty', 'anonymous', 'swap']];
      for (const r of mem) memRows.push([r.name, f0(r.rss), f0(r.pss), f0(r.private), f0(r.privateDirty), f0(r.anonymous), f0(r.swap)]);
      out.push(...markdownTable(memRows), '');
    }
    if (lib.opened) out.push(`${lib.name}: notes opened in ${lib.opened.map((o) => `${o.ms} ms`).join(', ')}`, '');
  }
  out.push(`aims: first paint ≤ 1000 ms after launch on an idle machine; ≤ 200 MB private memory across all processes with the 100,000-note library after opening three notes`);
  out.push(`machine load (1 min) before/after: ${results.loadAverage.before.toFixed(1)} / ${results.loadAverage.after.toFixed(1)} on ${cpus().length} cores; Xvfb 1600x1200x24, no GPU, no tray host`);
  return out.join('\n');
}

async function main() {
  for (const dir of [options.shots, options.smaps]) if (dir) mkdirSync(dir, { recursive: true });
  const display = await startDisplay();
  const libraryReady = existsSync(join(LIBRARY, 'bench-library.json'));
  if (!libraryReady) process.stderr.write(`no library at ${LIBRARY}: only the empty data folder is measured\n`);
  process.stderr.write(`measuring ${BIN} on ${display.display} (${STARTS} starts per data folder)\n`);
  const loadBefore = loadavg()[0];
  const libraries = [await measureLibrary(display, 'empty', null)];
  if (libraryReady) libraries.push(await measureLibrary(display, '100k', LIBRARY));
  const results = {
    label: options.label,
    binary: BIN,
    date: new Date().toISOString(),
    starts: STARTS,
    settleMs: SETTLE_MS,
    idleMs: IDLE_MS,
    loadAverage: { before: loadBefore, after: loadavg()[0] },
    libraries,
  };
  console.log(table(results));
  mkdirSync(resolve(options.out, '..'), { recursive: true });
  writeFileSync(options.out, JSON.stringify(results, null, 2) + '\n');
  console.log(`\nfigures written to ${options.out}`);
}

try {
  await main();
} finally {
  endHelpers();
}
