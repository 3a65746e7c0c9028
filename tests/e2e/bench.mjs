#!/usr/bin/env node
// Speed as the page feels it, on the 100,000-note library (bench-library.mjs): command round
// trips through the page's bridge in Chromium against `lorewell --serve`, with the same
// statements on the same file through nothing but SQLite (tools/sql_timer.cpp) beside them; cold
// start to the page's root drawn; the back end's memory after start and after the graph. Prints
// a table and writes the figures as JSON. Run by `make bench`, or by hand:
//
//   node tests/e2e/bench.mjs [--runs N] [--label TEXT] [--out FILE] [--build-only] [--only TEXT]
//
// --only keeps the measures whose name contains TEXT ("cold start" among them), for profiling
// one path; its figures are not the full table.
//
// LOREWELL_BIN picks the program (default build/bench/lorewell, else build/release/lorewell),
// LOREWELL_SQL_TIMER the baseline tool (default: beside the program), LOREWELL_BENCH_LIBRARY the
// cache folder of the library (default build/bench-library). Measures a copy of the library, so
// the cache stays as the commands made it.

import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { deflateRawSync } from 'node:zlib';
import { cachedLibrary, noteTitle, PLANTS, SPEC } from './bench-library.mjs';
import { launchPipeBrowser } from './bench-browser.mjs';
import { BENCH_CACHE, benchProgram, fmtMs, markdownTable, percentile } from './bench-common.mjs';
import { startServe } from './harness.mjs';
import { startEchoSocket } from './support/echoSocket.mjs';

const root = resolve(import.meta.dirname, '../..');
const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '30' },
    label: { type: 'string', default: '' },
    out: { type: 'string', default: join(root, 'build/bench-results.json') },
    'build-only': { type: 'boolean', default: false },
    only: { type: 'string' },
  },
});
const RUNS = Number(options.runs);
if (!(RUNS >= 1)) throw new Error(`--runs ${options.runs}: not a number of runs`);
if (RUNS < 30) console.error(`only ${RUNS} runs: a trial, not figures to report (those take at least 30)`);
// Cheap calls get more runs: their p99 then means something.
const CHEAP_RUNS = RUNS * 10;

const BIN = benchProgram();
const SQL_TIMER = process.env.LOREWELL_SQL_TIMER ?? join(dirname(BIN), 'sql_timer');
const CACHE = BENCH_CACHE;
const RUN_DIR = `${CACHE}.run`;
const chosen = (name) => options.only === undefined || name.includes(options.only);

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function summary(samples, mean = samples.reduce((a, b) => a + b, 0) / samples.length) {
  return { p50: percentile(samples, 50), p99: percentile(samples, 99), mean, n: samples.length };
}

// Resident memory of the process, in MB.
function rssMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]);
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}

// CPU time used so far by every thread of the process, in ms.
function cpuMs(pid) {
  let ns = 0;
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`))
      ns += Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
  } catch {
    // The thread or the process ended in between.
  }
  return ns / 1e6;
}

// The same for the process and everything it started (the browser's many processes).
function treeCpuMs(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone in between.
    }
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) if (p === root) return true;
    return false;
  };
  let ms = 0;
  for (const pid of parents.keys()) if (inTree(pid)) ms += cpuMs(pid);
  return ms;
}

// Local date as the back end's "today" text.
function today() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Marks the moment the root element has content and a frame has been drawn after it.
function markRootDrawn() {
  const mark = () => requestAnimationFrame(() => (window.__benchDrawn ??= performance.timeOrigin + performance.now()));
  new MutationObserver((_, observer) => {
    if (document.getElementById('root')?.firstElementChild) {
      observer.disconnect();
      mark();
    }
  }).observe(document, { childList: true, subtree: true });
}

// Opens the served page and resolves when its root is drawn, with the time that took from
// `since` (ms since the epoch). With `handshake`, also the WebSocket handshake's extension header:
// the network domain is on only until the page is up, since it copies every frame.
async function openBenchPage(browser, url, since, { handshake = false } = {}) {
  const page = await browser.newPage(markRootDrawn);
  let extensions = null;
  if (handshake) {
    await page.call('Network.enable');
    page.on((m) => {
      if (m.method !== 'Network.webSocketHandshakeResponseReceived') return;
      const headers = Object.fromEntries(Object.entries(m.params.response.headers).map(([k, v]) => [k.toLowerCase(), v]));
      extensions = headers['sec-websocket-extensions'] ?? '';
    });
  }
  await page.call('Page.navigate', { url });
  const drawn = await page.waitFor(() => window.__benchDrawn);
  await page.waitFor(() => window.__lorewellPage !== undefined);
  if (handshake) await page.call('Network.disable');
  return { page, startMs: drawn - since, extensions };
}

// Times `runs` sequential calls of one command in the page, after a few untimed ones.
async function timeInPage(page, cmd, argsList, runs) {
  return page.evaluate(
    async ({ cmd, argsList, runs }) => {
      const { bridge } = window.__lorewellPage;
      const call = (args) => bridge.invoke(cmd, args).then((v) => v, (e) => e);
      for (let i = 0; i < 3; i++) await call(argsList[i % argsList.length]);
      const times = [];
      let last;
      const start = performance.now();
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        last = await call(argsList[i % argsList.length]);
        times.push(performance.now() - t0);
      }
      // The page's clock has a coarse grain (0.1 ms in Chromium without cross-origin
      // isolation); the mean over every run is finer.
      const mean = (performance.now() - start) / runs;
      const text = JSON.stringify(last ?? null);
      // The start of the reply, for the estimate of what compressing it costs.
      return { times, mean, replyBytes: new TextEncoder().encode(text).length, sample: text.slice(0, 1 << 20) };
    },
    { cmd, argsList, runs },
  );
}

function noteSelect(where) {
  return (
    'SELECT id, title, content, folder_id, is_daily, daily_date, is_pinned, word_count, created_at, updated_at, ' +
    `source_file_path, source_file_type FROM notes ${where}`
  );
}

// The back end's full-text statement, and its substring statement for when that finds nothing.
const ftsStatement = (word) => ({
  sql:
    "SELECT n.id, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) as snippet, n.updated_at, " +
    'n.folder_id FROM notes_fts fts JOIN notes n ON fts.rowid = n.id WHERE notes_fts MATCH ?1 AND n.is_deleted = 0 ' +
    'ORDER BY rank LIMIT ?2',
  params: [`"${word}"`, 50],
});
const substringStatement = (word) => ({
  sql:
    'SELECT n.id, n.title, n.content, n.updated_at, n.folder_id FROM notes n WHERE +n.is_deleted = 0 AND ' +
    '((n.title LIKE ?1 OR n.content LIKE ?1)) ORDER BY n.updated_at DESC LIMIT ?2',
  params: [`%${word}%`, 50],
});

const liveCount = {
  sql:
    'SELECT (SELECT COUNT(*) FROM notes) - (SELECT COUNT(*) FROM notes WHERE is_deleted < 0) - ' +
    '(SELECT COUNT(*) FROM notes WHERE is_deleted > 0)',
};

// The live count and one page, read from the nearer end of the order, as the back end reads it.
function listStatements(page, total) {
  const offset = (page - 1) * 20;
  const rows = Math.min(20, total - offset);
  const behind = total - offset - rows;
  const pageStatement =
    offset <= behind
      ? { sql: noteSelect('WHERE is_deleted = 0 ORDER BY updated_at DESC, id DESC LIMIT ?1 OFFSET ?2'), params: [rows, offset] }
      : { sql: noteSelect('WHERE is_deleted = 0 ORDER BY updated_at ASC, id ASC LIMIT ?1 OFFSET ?2'), params: [rows, behind] };
  return [liveCount, pageStatement];
}

function dashboardStatements() {
  const day = today();
  const next = day.slice(0, -1) + String.fromCharCode(day.charCodeAt(day.length - 1) + 1);
  return [
    liveCount,
    { sql: 'SELECT COUNT(*) FROM folders' },
    { sql: 'SELECT COUNT(*) FROM tags' },
    { sql: 'SELECT COUNT(*) FROM note_links' },
    { sql: 'SELECT COUNT(*) FROM notes WHERE is_deleted = 0 AND updated_at >= ?1 AND updated_at < ?2', params: [day, next] },
    { sql: 'SELECT COALESCE(SUM(word_count), 0) FROM notes WHERE is_deleted = 0' },
  ];
}

const trendStatement = (days) => ({
  sql:
    'SELECT DATE(updated_at) as d, COUNT(*) as cnt, COALESCE(SUM(word_count), 0) as wc FROM notes ' +
    "WHERE +is_deleted = 0 AND updated_at >= DATE('now', 'localtime', ?1) GROUP BY d ORDER BY d",
  params: [`-${days} days`],
});

const graphStatements = () => [
  { sql: 'SELECT id FROM notes INDEXED BY idx_notes_list_order WHERE is_deleted = 0 ORDER BY updated_at DESC, id DESC' },
  { sql: 'SELECT id FROM notes INDEXED BY idx_notes_pinned WHERE is_deleted = 0 AND is_pinned <> 0' },
  { sql: 'SELECT id, title FROM notes INDEXED BY idx_notes_title WHERE is_deleted = 0' },
  { sql: 'SELECT id FROM notes INDEXED BY idx_notes_daily WHERE is_daily <> 0' },
  { sql: 'SELECT note_id, COUNT(*) FROM note_tags GROUP BY note_id' },
  { sql: 'SELECT source_id, target_id FROM note_links' },
];

const tagStatements = () => [
  {
    sql:
      'SELECT t.id, t.name, t.color, IFNULL(c.live, 0) AS note_count FROM tags t ' +
      'LEFT JOIN (SELECT tag_id, COUNT(*) AS live FROM note_tags ' +
      'WHERE note_id IN (SELECT id FROM notes WHERE is_deleted = 0) GROUP BY tag_id) c ON c.tag_id = t.id ' +
      'ORDER BY note_count DESC, t.name ASC',
  },
];

// The measures in the order they run; the graph last but one, so that the memory it leaves
// behind is read right after it.
function measures(firstId, total) {
  const lastPage = Math.ceil(total / 20);
  const noteIds = Array.from({ length: 64 }, (_, k) => firstId + ((k * 7919) % SPEC.notes));
  const search = (word, label, aim, raw) => ({
    name: `search_notes, ${label}`,
    cmd: 'search_notes',
    args: [{ query: word }],
    runs: RUNS,
    raw,
    aim,
  });
  const list = (page, label) => ({
    name: `list_notes ${label}`,
    cmd: 'list_notes',
    args: [{ query: { page, page_size: 20 } }],
    runs: CHEAP_RUNS,
    raw: listStatements(page, total),
    aim: '≤ 3 ms',
  });
  return [
    { name: 'empty command round trip', cmd: 'take_pending_open_md_path', args: [{}], runs: CHEAP_RUNS, aim: '≤ 0.2 ms' },
    { name: 'get_config, missing key', cmd: 'get_config', args: [{ key: 'bench_no_such_key' }], runs: CHEAP_RUNS, raw: [{ sql: 'SELECT value FROM app_config WHERE key = ?1', params: ['bench_no_such_key'] }] },
    { name: 'get_note', cmd: 'get_note', args: noteIds.map((id) => ({ id })), runs: CHEAP_RUNS, raw: noteIds.slice(0, 1).map((id) => ({ sql: noteSelect('WHERE id = ?1'), params: [id] })) },
    { name: 'list_tags', cmd: 'list_tags', args: [{}], runs: RUNS * 3, raw: tagStatements() },
    list(1, 'page 1'),
    list(50, 'page 50'),
    list(lastPage, `last page (${lastPage})`),
    search(PLANTS.common, 'common word', '≤ 1.2 × raw', [ftsStatement(PLANTS.common)]),
    search(PLANTS.rare, 'rare word', '≤ 1.2 × raw + 0.2 ms', [ftsStatement(PLANTS.rare)]),
    // Found through the substring index now; the statements beside it are what served before.
    search(PLANTS.fragment, 'Chinese fragment', '≤ 1.2 × first raw + 5 ms', [ftsStatement(PLANTS.fragment), substringStatement(PLANTS.fragment)]),
    search(PLANTS.miss, 'miss', '', [ftsStatement(PLANTS.miss), substringStatement(PLANTS.miss)]),
    { name: 'get_dashboard_stats', cmd: 'get_dashboard_stats', args: [{}], runs: RUNS, raw: dashboardStatements(), aim: '≤ 20 ms' },
    { name: 'get_writing_trend, 14 days', cmd: 'get_writing_trend', args: [{ days: 14 }], runs: RUNS, raw: [trendStatement(14)] },
    { name: 'get_graph_data', cmd: 'get_graph_data', args: [{}], runs: RUNS, raw: graphStatements(), aim: '≤ 0.5 s' },
  ];
}

// What compressing the reply costs: zlib's default level, raw deflate, as the WebSocket's
// per-message compression does it, timed on the reply's first megabyte and scaled to its size.
// An estimate: Node's zlib, not the back end's.
function deflateMs(sample, bytes) {
  const text = Buffer.from(sample);
  if (!text.length) return 0;
  const times = [];
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    deflateRawSync(text);
    times.push(performance.now() - t0);
  }
  return (percentile(times, 50) * bytes) / text.length;
}

// Start-ups to the root drawn: their wall times, and the back end's CPU time up to then.
async function coldStarts(browser, runs) {
  const times = [];
  const cpu = [];
  for (let i = 0; i < runs; i++) {
    const since = performance.timeOrigin + performance.now();
    const server = await startServe(RUN_DIR, { bin: BIN });
    try {
      const { page, startMs } = await openBenchPage(browser, server.url, since);
      cpu.push(cpuMs(server.pid));
      times.push(startMs);
      await page.close();
    } finally {
      await server.stop();
    }
  }
  return { times, cpu };
}

// The browser's own round trip over a WebSocket to a server that does nothing but answer, the
// answer parsed as the bridge parses a reply: the floor under a command's figure, since no back
// end answers faster than one that has its answer ready. `request` is "echo" or "size:N".
async function echoFloor(browser, runs, request) {
  const echo = await startEchoSocket();
  const page = await browser.newPage();
  try {
    await page.call('Page.navigate', { url: echo.url });
    await page.waitFor(() => document.readyState === 'complete');
    const { times, mean } = await page.evaluate(
      async ({ url, runs, request }) => {
        const socket = new WebSocket(url);
        await new Promise((open) => (socket.onopen = open));
        let answered;
        socket.onmessage = (ev) => answered(JSON.parse(ev.data));
        const frame = request === 'echo' ? JSON.stringify({ kind: 'reply', id: 1, ok: true, value: null }) : request;
        const once = () => new Promise((done) => ((answered = done), socket.send(frame)));
        for (let i = 0; i < 3; i++) await once();
        const times = [];
        const start = performance.now();
        for (let i = 0; i < runs; i++) {
          const t0 = performance.now();
          await once();
          times.push(performance.now() - t0);
        }
        const mean = (performance.now() - start) / runs;
        socket.close();
        return { times, mean };
      },
      { url: echo.url.replace('http:', 'ws:'), runs, request },
    );
    return summary(times, mean);
  } finally {
    await page.close();
    await echo.stop();
  }
}

async function pageFigures(browser) {
  const figures = { measures: {} };
  // One untimed start first: it does whatever a first open of the copy does (indexes made at
  // open, for one).
  if (chosen('cold start')) {
    await coldStarts(browser, 1);
    const starts = await coldStarts(browser, RUNS);
    figures.coldStart = { ...summary(starts.times), backendCpuMs: summary(starts.cpu).p50 };
  }

  const since = performance.timeOrigin + performance.now();
  const server = await startServe(RUN_DIR, { bin: BIN });
  try {
    const { page, extensions } = await openBenchPage(browser, server.url, since, { handshake: true });
    await sleep(1000);
    figures.memoryAfterStart = rssMb(server.pid);
    figures.websocketExtensions = extensions;
    const probe = await page.evaluate(async () => {
      const { bridge } = window.__lorewellPage;
      const first = await bridge.invoke('list_notes', { query: { page: 1, page_size: 1 } });
      const oldest = await bridge.invoke('list_notes', { query: { page: first.total, page_size: 1 } });
      return { total: first.total, firstId: oldest.items[0].id };
    });
    const list = measures(probe.firstId, probe.total).filter((m) => chosen(m.name));
    for (const m of list) {
      const cpu0 = cpuMs(server.pid);
      const browserCpu0 = treeCpuMs(browser.pid);
      const { times, mean, replyBytes, sample } = await timeInPage(page, m.cmd, m.args, m.runs);
      const backendCpuMs = (cpuMs(server.pid) - cpu0) / (m.runs + 3);
      const browserCpuMs = (treeCpuMs(browser.pid) - browserCpu0) / (m.runs + 3);
      const figure = {
        page: summary(times, mean),
        backendCpuMs,
        browserCpuMs,
        replyBytes,
        deflateMs: deflateMs(sample, replyBytes),
      };
      figures.measures[m.name] = figure;
      process.stderr.write(`  ${m.name}: p50 ${fmtMs(figure.page.p50)} ms, mean ${fmtMs(mean)} ms\n`);
      if (m.cmd === 'get_graph_data') {
        await sleep(2000);
        figures.memoryAfterGraph = rssMb(server.pid);
      }
    }
    await page.close();
    if (chosen('empty command')) figures.echoFloor = await echoFloor(browser, CHEAP_RUNS, 'echo');
    const graph = figures.measures.get_graph_data;
    if (graph) figures.largeReplyFloor = { ...(await echoFloor(browser, RUNS, `size:${graph.replyBytes}`)), bytes: graph.replyBytes };
    return { figures, list };
  } finally {
    await server.stop();
  }
}

function rawFigures(list) {
  const cases = list.filter((m) => m.raw).map((m) => ({ name: m.name, statements: m.raw }));
  const input = JSON.stringify({ db: join(RUN_DIR, 'app.db'), runs: RUNS, cases });
  const micros = JSON.parse(execFileSync(SQL_TIMER, { input, maxBuffer: 64 << 20 }));
  return Object.fromEntries(Object.entries(micros).map(([name, times]) => [name, times.map((us) => us / 1000)]));
}

function table(results) {
  const rows = [
    ['measure', 'page p50 ms', 'page p99 ms', 'page mean ms', 'raw p50 ms', 'raw p99 ms', 'page/raw', 'back-end CPU ms/call', 'browser CPU ms/call', 'reply KB', 'deflate est. ms', 'aim'],
  ];
  for (const [name, m] of Object.entries(results.measures)) {
    rows.push([
      name,
      fmtMs(m.page.p50),
      fmtMs(m.page.p99),
      fmtMs(m.page.mean),
      fmtMs(m.raw?.p50),
      fmtMs(m.raw?.p99),
      m.raw ? (m.page.p50 / m.raw.p50).toFixed(2) : '—',
      fmtMs(m.backendCpuMs),
      fmtMs(m.browserCpuMs),
      (m.replyBytes / 1024).toFixed(1),
      fmtMs(m.deflateMs),
      m.aim ?? '',
    ]);
  }
  const floors = [
    ['floor: a reply ready at once, no back end', results.echoFloor],
    ['floor: a graph-sized reply ready at once', results.largeReplyFloor],
  ];
  for (const [name, floor] of floors)
    if (floor) rows.push([name, fmtMs(floor.p50), fmtMs(floor.p99), fmtMs(floor.mean), '—', '—', '—', '', '', floor.bytes ? (floor.bytes / 1024).toFixed(1) : '0.0', '', '']);
  const start = results.coldStart;
  if (start) rows.push(['cold start to root drawn', fmtMs(start.p50), fmtMs(start.p99), fmtMs(start.mean), '—', '—', '—', fmtMs(start.backendCpuMs), '', '', '', '≤ 400 ms']);
  const out = markdownTable(rows);
  const mem = (m) => `${m.rss.toFixed(0)} MB (peak ${m.peak.toFixed(0)} MB)`;
  out.push('');
  if (results.memoryAfterGraph)
    out.push(`back-end RSS after start: ${mem(results.memoryAfterStart)}; after the graph: ${mem(results.memoryAfterGraph)} (aim ≤ 120 MB, back near start)`);
  out.push(`WebSocket extensions negotiated: ${results.websocketExtensions || 'none'}`);
  out.push(`machine load (1 min) before/after: ${results.loadAverage.before.toFixed(1)} / ${results.loadAverage.after.toFixed(1)} on ${cpus().length} cores`);
  return out.join('\n');
}

async function main() {
  const library = await cachedLibrary(CACHE, BIN, (line) => process.stderr.write(line + '\n'));
  if (options['build-only']) return;
  if (!existsSync(SQL_TIMER)) throw new Error(`no ${SQL_TIMER}: build the benchmarks (make bench) or set LOREWELL_SQL_TIMER`);
  rmSync(RUN_DIR, { recursive: true, force: true });
  cpSync(library, RUN_DIR, { recursive: true });
  const browser = await launchPipeBrowser();
  try {
    process.stderr.write(`measuring ${BIN} (${RUNS} runs, cheap calls ${CHEAP_RUNS})\n`);
    const loadBefore = loadavg()[0];
    const { figures, list } = await pageFigures(browser);
    figures.loadAverage = { before: loadBefore, after: loadavg()[0] };
    const raw = rawFigures(list);
    for (const m of list) {
      figures.measures[m.name].aim = m.aim;
      if (raw[m.name]) figures.measures[m.name].raw = summary(raw[m.name]);
    }
    const results = { label: options.label, binary: BIN, date: new Date().toISOString(), library: SPEC, runs: RUNS, ...figures };
    console.log(table(results));
    writeFileSync(options.out, JSON.stringify(results, null, 2) + '\n');
    console.log(`\nfigures written to ${options.out}`);
  } finally {
    await browser.close();
    rmSync(RUN_DIR, { recursive: true, force: true });
  }
}

await main();
