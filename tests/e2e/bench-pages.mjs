#!/usr/bin/env node
// How the library pages feel on the 100,000-note library (bench-library.mjs), in Chromium against
// `lorewell --serve`, driven as a user drives them: the notes list opened and paged through its
// own pagination control, words typed into the search box and Enter pressed, the tag chips drawn
// and one clicked, the graph drawn, the dashboard's counters shown. Each figure runs from the
// navigation (the address's route set) or the input event (the key press or the mouse press) to
// the frame after what it waits for is in the page; beside it the longest main-thread task in
// that time (the browser's 'longtask' entries, 50 ms and up), which tells whether the page froze.
// Not a test. Prints a table and writes the figures as JSON. Run by `make bench`, or by hand:
//
//   node tests/e2e/bench-pages.mjs [--runs N] [--label TEXT] [--out FILE] [--only TEXT]
//                                  [--library DIR | --small N]
//
// Each measure runs once unrecorded first (the page's code loading, the back end's first reads;
// shown as "first"), then N times (default 5): p50 and max. --only keeps the measures whose name
// contains TEXT. --library measures a copy of a data folder of your own; --small N builds a
// library of N notes of the same kind (and the same 400 tags) through the page's commands in a
// temporary folder, for trying the script without the big one.
//
// Then the frame on libraries of its own, built through the page's commands: 4, 1,041 and 10,000
// folders (a 40-level chain among them beside the small one) and 20 notes: a page switch, the
// folder section opened to its rows drawn, a reload to the tree drawn (and, of that, the time from
// the frame's first drawing to the tree's); and Ctrl+W among 200 open tabs and among 8, to the tab
// gone from the drawn strip and to the page answering again (the next note's page included).
//
// LOREWELL_BIN picks the program (default build/bench/lorewell, else build/release/lorewell),
// LOREWELL_BENCH_LIBRARY the cache folder of the library (default build/bench-library; built as
// bench.mjs builds it when missing). Measures a copy, so the cache stays as the commands made it.

import { cpSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { cachedLibrary, noteContent, noteLinks, noteTags, noteTitle, PLANTS, SPEC } from './bench-library.mjs';
import { click, launchPipeBrowser, openTab, pressEnter } from './bench-browser.mjs';
import { BENCH_CACHE, benchProgram, fmtMs, markdownTable, percentile } from './bench-common.mjs';
import { startServe, tempDir } from './harness.mjs';

const root = resolve(import.meta.dirname, '../..');
const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    label: { type: 'string', default: '' },
    out: { type: 'string', default: join(root, 'build/bench-pages.json') },
    only: { type: 'string' },
    library: { type: 'string' },
    small: { type: 'string' },
  },
});
const RUNS = Number(options.runs);
if (!(RUNS >= 1)) throw new Error(`--runs ${options.runs}: not a number of runs`);
if (options.library !== undefined && options.small !== undefined) throw new Error('--library and --small: one or the other');
const SMALL = options.small === undefined ? null : Number(options.small);
if (SMALL !== null && !(SMALL >= 1)) throw new Error(`--small ${options.small}: not a number of notes`);

const BIN = benchProgram();
const CACHE = BENCH_CACHE;
const VIEWPORT = { width: 1280, height: 800 };
// The graph of the big library takes a while; nothing else should come near this.
const WAIT_MS = 300_000;
// useDebouncedSearch's pause: Enter searches after it, as typing does.
const SEARCH_PAUSE_MS = 300;
const chosen = (name) => options.only === undefined || name.includes(options.only);

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const log = (line) => process.stderr.write(line + '\n');

// Runs in every document before its own scripts: collects the long tasks from the start, stamps
// the latest input event, and arms the waits of the measures.
function benchInit() {
  const tasks = (window.__benchLongTasks = []);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) tasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  window.__benchInputAt = null;
  // The event's own time stamp: when the input happened, however long the page took to get to it.
  const stamp = (e) => (window.__benchInputAt = e.timeStamp > 0 && e.timeStamp <= performance.now() ? e.timeStamp : performance.now());
  addEventListener('keydown', stamp, true);
  addEventListener('mousedown', stamp, true);

  // When the frame's sidebar, then its first folder row, is in the document, on the page's clock
  // (from navigation): each at the frame that drew it.
  window.__benchFrameAt = null;
  window.__benchTreeAt = null;
  const treeWatch = new MutationObserver(() => {
    if (window.__benchFrameAt === null && document.querySelector('[data-sidebar]')) {
      window.__benchFrameAt = false;
      requestAnimationFrame(() => (window.__benchFrameAt = performance.now()));
    }
    if (window.__benchTreeAt !== null || !document.querySelector('[data-folder-id]')) return;
    treeWatch.disconnect();
    window.__benchTreeAt = false;
    requestAnimationFrame(() => (window.__benchTreeAt = performance.now()));
  });
  treeWatch.observe(document, { childList: true, subtree: true });

  // window.__benchDone resolves at the frame after `condition(arg)` first holds, checked on every
  // change of the document, with the condition's value.
  window.__benchArm = (condition, arg, timeoutMs) => {
    if (condition(arg)) throw new Error(`met before the action: ${condition}`);
    window.__benchInputAt = null;
    window.__benchDone = new Promise((resolve, reject) => {
      let met = false;
      const check = () => {
        if (met) return;
        let value;
        try {
          value = condition(arg);
        } catch {
          value = undefined;
        }
        if (!value) return;
        met = true;
        observer.disconnect();
        clearTimeout(timer);
        // The frame with it drawn, and the turn after it: the page can answer again.
        requestAnimationFrame(() => {
          const drawnAt = performance.now();
          setTimeout(() => resolve({ at: performance.now(), drawnAt, value }), 0);
        });
      };
      const observer = new MutationObserver(check);
      observer.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error(`not met within ${timeoutMs} ms: ${condition}`));
      }, timeoutMs);
    });
  };
}

const openPage = (browser, url) => openTab(browser, url, benchInit, VIEWPORT);

// Actions. Each resolves with the page's clock at a navigation, or null for an input event
// (whose own stamp then counts).
const navigate = (page, route) =>
  page.evaluate((route) => {
    const t = performance.now();
    window.location.hash = route;
    return t;
  }, route);

/**
 * Does `act` and waits until `until(arg)` holds in the page (a function run there, so it must be
 * self-contained): the time that took, the longest task that ran in it, and the condition's value.
 */
async function timed(page, until, arg, act) {
  await page.evaluate(`(a) => window.__benchArm(${until}, a.arg, a.timeoutMs)`, { arg, timeoutMs: WAIT_MS });
  const navigatedAt = await act();
  const { at, drawnAt, value } = await page.evaluate(() => window.__benchDone);
  // A long task is reported after its end, a little later.
  await sleep(150);
  return page.evaluate(
    ({ navigatedAt, at, drawnAt, value }) => {
      const from = navigatedAt ?? window.__benchInputAt;
      if (from === null) throw new Error('no input event reached the page');
      const overlapping = window.__benchLongTasks.filter(([start, duration]) => start + duration > from && start < at);
      const longTaskMs = Math.max(0, ...overlapping.map(([, duration]) => duration));
      return { ms: at - from, longTaskMs, value, drawn: { ms: drawnAt - from, longTaskMs, value } };
    },
    { navigatedAt, at, drawnAt, value },
  );
}

// What each measure waits for.
const AWAY = '#/about';
const awayShown = () => !!document.querySelector('[data-page="AboutPage"]');

// Rows of the notes table for the page asked (the pagination's current item), the table idle.
function notesRows(page) {
  const rows = document.querySelectorAll('[data-page="NotesPage"] .ant-table-tbody tr[data-row-key]').length;
  const active = document.querySelector('[data-page="NotesPage"] .ant-pagination-item-active')?.textContent;
  const busy = document.querySelector('[data-page="NotesPage"] .ant-table-wrapper .ant-spin-spinning');
  return rows > 0 && !busy && (page === null || active === String(page)) && rows;
}

// The search's answer drawn: its hits, or the page's "nothing found".
function searchShown() {
  const root = document.querySelector('[data-page="SearchPage"]');
  if (!root || root.querySelector('.ant-spin-spinning')) return false;
  const hits = root.querySelectorAll('[data-note-id]').length;
  return hits > 0 ? hits : root.querySelector('.ant-empty') ? 'none' : false;
}

function tagChipsShown(count) {
  const card = document.querySelector('[data-page="TagsPage"] [data-testid="tag-card"]');
  const chips = card ? card.querySelectorAll('[data-tag-id]').length : 0;
  return chips >= count && chips;
}

function tagNotesShown(name) {
  const card = document.querySelector('[data-page="TagsPage"] [data-testid="tag-notes"]');
  if (!card || card.querySelector('.ant-spin-spinning') || !card.textContent.includes(`「${name}」`)) return false;
  return card.querySelectorAll('[data-note-id]').length;
}

function graphShown() {
  const el = document.querySelector('[data-page="GraphPage"] [data-testid="graph-canvas"][data-drawn="true"]');
  if (!el || !el.querySelector('canvas') || !el.lorewellGraph) return false;
  return el.lorewellGraph.getNodeData().length;
}

// The notes counter shows the library's count (the counters show 0 until the stats arrive).
function dashboardShown(total) {
  const value = document.querySelector('[data-page="DashboardPage"] [data-counter="notes"] .ant-statistic-content-value');
  return value && value.textContent.replace(/\D/g, '') === String(total) && value.textContent;
}

/** Shows `route` afresh, by way of another page, so that it mounts and loads again; untimed. */
async function reopen(page, route, until, arg) {
  await page.evaluate((route) => (window.location.hash = route), AWAY);
  await page.waitFor(awayShown);
  return timed(page, until, arg, () => navigate(page, route));
}

/** Pages forward through the pagination's "next five" until the item of page `target` shows; untimed. */
async function stepTowards(page, target) {
  for (;;) {
    const state = await page.evaluate((target) => {
      const active = Number(document.querySelector('[data-page="NotesPage"] .ant-pagination-item-active')?.textContent);
      return { active, shown: !!document.querySelector(`[data-page="NotesPage"] .ant-pagination-item-${target}`) };
    }, target);
    if (state.shown) return;
    if (state.active >= target) throw new Error(`page ${target} is behind page ${state.active} and not shown`);
    const expected = state.active + 5;
    await timed(page, notesRows, expected, () => click(page, '[data-page="NotesPage"] .ant-pagination-jump-next'));
  }
}

/** The measures, in groups that share a visit of their page; each group's `round` does one run of each. */
function groups(library) {
  const lastPage = Math.ceil(library.total / 20);
  const pageItem = (n) => `[data-page="NotesPage"] .ant-pagination-item-${n}`;
  const search = (label, word) => ({
    name: `search: ${label} "${word}" typed, Enter to results drawn`,
    run: async (page) => {
      await page.evaluate((route) => (window.location.hash = route), AWAY);
      await page.waitFor(awayShown);
      await page.evaluate((route) => (window.location.hash = route), '#/search');
      await page.waitFor(() => {
        const box = document.querySelector('[data-page="SearchPage"] input[placeholder="输入搜索关键词..."]');
        box?.focus();
        return !!box && document.activeElement === box;
      });
      await page.call('Input.insertText', { text: word });
      return timed(page, searchShown, null, () => pressEnter(page));
    },
  });
  return [
    {
      name: 'notes list',
      measures: [
        { name: 'notes list: #/notes to first rows drawn', run: (page) => reopen(page, '#/notes', notesRows, null) },
        {
          name: 'notes list: page 50 clicked to rows drawn',
          run: async (page) => {
            await reopen(page, '#/notes', notesRows, null);
            await stepTowards(page, 50);
            return timed(page, notesRows, 50, () => click(page, pageItem(50)));
          },
        },
        {
          name: `notes list: last page (${lastPage}) clicked to rows drawn`,
          run: async (page) => {
            await reopen(page, '#/notes', notesRows, null);
            return timed(page, notesRows, lastPage, () => click(page, pageItem(lastPage)));
          },
        },
      ],
    },
    {
      name: 'search',
      measures: [search('common word', PLANTS.common), search('rare word', PLANTS.rare), search('Chinese fragment', PLANTS.fragment)],
    },
    {
      name: 'tags',
      measures: [
        { name: `tags: #/tags to all ${library.tags.length} chips drawn`, run: (page) => reopen(page, '#/tags', tagChipsShown, library.tags.length) },
        {
          name: `tags: tag with most notes (${library.tags[0].note_count}) clicked to its notes drawn`,
          run: async (page) => {
            await reopen(page, '#/tags', tagChipsShown, library.tags.length);
            const first = library.tags[0];
            return timed(page, tagNotesShown, first.name, () => click(page, `[data-page="TagsPage"] [data-tag-id="${first.id}"]`));
          },
        },
      ],
    },
    { name: 'graph', measures: [{ name: 'graph: #/graph to graph drawn', run: (page) => reopen(page, '#/graph', graphShown, null) }] },
    { name: 'dashboard', measures: [{ name: 'dashboard: #/ to statistics shown', run: (page) => reopen(page, '#/', dashboardShown, library.total) }] },
  ];
}

const p50 = (xs) => percentile(xs, 50);

async function measureAll(page, library) {
  const results = {};
  for (const group of groups(library)) for (const m of group.measures) await runMeasure(m.name, () => m.run(page), results);
  return results;
}

// Calls many bindings of the page's command module at once; resolves with their values in order.
function callAll(page, calls) {
  return page.evaluate(async (calls) => {
    const { commands } = window.__lorewellPage;
    return Promise.all(calls.map(([name, args]) => commands[name](...args)));
  }, calls);
}

/** A library of `count` notes generated as the big one is, and its 400 tags, through the page's commands. */
async function buildSmall(dir, count, browser) {
  const server = await startServe(dir, { bin: BIN });
  try {
    const page = await openPage(browser, server.url);
    const folders = [];
    for (let f = 0; f < 30; f++) {
      const [folder] = await callAll(page, [['createFolder', [`文件夹 ${f}`, f < 5 ? undefined : folders[f % 5]]]]);
      folders.push(folder.id);
    }
    const colors = ['#f5222d', '#fa8c16', '#52c41a', '#1677ff', '#722ed1'];
    const tags = (await callAll(page, Array.from({ length: SPEC.tags }, (_, t) => ['createTag', [`标签-${t}`, colors[t % colors.length]]]))).map((t) => t.id);
    const ids = [];
    for (let from = 0; from < count; from += 500) {
      const to = Math.min(count, from + 500);
      const creates = [];
      for (let i = from; i < to; i++)
        creates.push(['createNote', [{ title: noteTitle(i), content: noteContent(i), folder_id: i % 10 ? folders[i % folders.length] : null }]]);
      ids.push(...(await callAll(page, creates)).map((n) => n.id));
      const relations = [];
      for (let i = from; i < to; i++) {
        for (const t of noteTags(i)) relations.push(['addTagToNote', [ids[i], tags[t]]]);
        const links = noteLinks(i);
        if (links.length) relations.push(['syncNoteLinks', [ids[i], links.map((l) => ids[l])]]);
      }
      await callAll(page, relations);
    }
    await page.close();
  } finally {
    await server.stop();
  }
}

// ----- The frame: folder trees of three sizes and many tabs -----

const FRAME_SIZES = [4, 1041, 10000];
const CHAIN = 40;
const TABS = 200;
const FEW_TABS = 8;

/**
 * `count` folders through the page's commands: ten at the top and the rest five to a parent below
 * them, plus (for more than a few) a chain CHAIN deep, so the tree is both wide and deep; and 20
 * notes.
 */
async function buildFolders(page, count) {
  const chain = count > 100 ? CHAIN : 0;
  const wide = count - chain;
  const ids = [];
  const top = Math.min(10, wide);
  const parentOf = (i) => (i < top ? undefined : ids[Math.floor((i - top) / 5)]);
  for (let from = 0; from < wide; ) {
    // A batch holds only folders whose parents exist already.
    const end = from < top ? top : Math.min(wide, from + 500, 5 * from + top);
    const made = await callAll(page, Array.from({ length: end - from }, (_, k) => ['createFolder', [`文件夹 ${from + k}`, parentOf(from + k)]]));
    ids.push(...made.map((f) => f.id));
    from = end;
  }
  let parent;
  for (let level = 1; level <= chain; level++) [{ id: parent }] = await callAll(page, [['createFolder', [`层级 ${level}`, parent]]]);
  // A page of notes for the list to show, most of them filed.
  await callAll(page, Array.from({ length: 20 }, (_, i) => ['createNote', [{ title: `笔记 ${i}`, content: `<p>正文 ${i}</p>`, folder_id: i % 4 ? ids[i % ids.length] : null }]]));
}

const searchPageShown = () => !!document.querySelector('[data-page="SearchPage"]');
const folderRowsShown = () => document.querySelectorAll('[data-folder-id]').length;
const tabCount = (n) => document.querySelectorAll('[data-tab-id]').length === n && n;

async function pressCtrlW(page) {
  const key = { key: 'w', code: 'KeyW', windowsVirtualKeyCode: 87, nativeVirtualKeyCode: 87, modifiers: 2 };
  await page.call('Input.dispatchKeyEvent', { type: 'keyDown', ...key });
  await page.call('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  return null;
}

/** Reloads the page; resolves once the new document (not the old one, still there a while) runs. */
async function reload(page) {
  await page.evaluate(() => (window.__benchOld = true));
  await page.call('Page.reload', { ignoreCache: false });
  await page.waitFor(() => !window.__benchOld && window.__benchLongTasks !== undefined, WAIT_MS);
}

/**
 * Reloads the page, on the new document's clock: from the navigation to the frame with the first
 * folder rows (`ms`), and from the frame's first drawing to them (`tree`: what the tree adds).
 */
async function reloadToTree(page) {
  await reload(page);
  await page.waitFor(() => typeof window.__benchTreeAt === 'number' && typeof window.__benchFrameAt === 'number', WAIT_MS);
  await sleep(150);
  return page.evaluate(() => {
    const at = window.__benchTreeAt;
    const from = window.__benchFrameAt;
    const tasks = window.__benchLongTasks.filter(([start]) => start < at);
    const treeTasks = tasks.filter(([start, duration]) => start + duration > from);
    const value = document.querySelectorAll('[data-folder-id]').length;
    return {
      ms: at,
      longTaskMs: Math.max(0, ...tasks.map(([, d]) => d)),
      value,
      tree: { ms: at - from, longTaskMs: Math.max(0, ...treeTasks.map(([, d]) => d)), value },
    };
  });
}

// ----- The file chooser of serve mode on a folder of CHOOSER_FILES files -----

const CHOOSER_FILES = 200_000;
const chooserName = (i) => `f${String(i).padStart(6, '0')}.md`;
const chooserInput = (label) => `.ant-modal input[aria-label="${label}"]`;
// The chooser's first row drawn with `name` in it.
const chooserRowShown = (name) => {
  const row = document.querySelector('.ant-modal [role="listbox"][aria-label="文件列表"] [role="option"]');
  return !!row && row.textContent.includes(name) && row.textContent;
};

/** Focuses the input at `selector`, its text selected, so that the next key replaces it; untimed. */
async function focusInput(page, selector) {
  await page.waitFor(`() => !!document.querySelector(${JSON.stringify(selector)})`);
  await page.evaluate((selector) => {
    const el = document.querySelector(selector);
    el.focus();
    el.select();
  }, selector);
}

/** Types `text` into the focused input as key presses. Resolves with null. */
async function typeKeys(page, text) {
  for (const ch of text) {
    await page.call('Input.dispatchKeyEvent', { type: 'keyDown', key: ch, text: ch });
    await page.call('Input.dispatchKeyEvent', { type: 'keyUp', key: ch });
  }
  return null;
}

/** The chooser opened on a big folder (Enter in its location to the first rows drawn), then a key typed into its filter. */
async function measureChooser(browser) {
  const results = {};
  const names = ['chooser', `${CHOOSER_FILES} files`];
  if (options.only !== undefined && !names.some((n) => n.includes(options.only) || options.only.includes(n))) return results;
  const dir = tempDir('bench-chooser');
  const big = join(dir, 'big');
  const small = join(dir, 'small');
  mkdirSync(big);
  mkdirSync(small);
  writeFileSync(join(small, 'a.md'), '');
  log(`writing ${CHOOSER_FILES} files for the chooser`);
  for (let i = 0; i < CHOOSER_FILES; i++) writeFileSync(join(big, chooserName(i)), '');
  const server = await startServe(join(dir, 'data'), { bin: BIN, timeoutMs: 60000 });
  try {
    const page = await openPage(browser, server.url);
    await page.evaluate(() => void window.__lorewellPage.shell.openDialog({ multiple: true, filters: [{ name: 'Markdown', extensions: ['md'] }] }));
    const goTo = async (folder) => {
      await focusInput(page, chooserInput('位置'));
      await page.call('Input.insertText', { text: folder });
      return pressEnter(page);
    };
    await runMeasure(`chooser (${CHOOSER_FILES} files): Enter in the location to first rows drawn`, async () => {
      await goTo(small);
      await page.waitFor(`() => (${chooserRowShown})('a.md')`, WAIT_MS);
      return timed(page, chooserRowShown, chooserName(0), () => goTo(big));
    }, results);
    // Each run narrows the whole listing afresh: the filter's text replaced by one digit.
    let digit = 0;
    await runMeasure(`chooser (${CHOOSER_FILES} files): a key typed into the filter to rows drawn`, async () => {
      digit = (digit % 9) + 1;
      await focusInput(page, chooserInput('筛选'));
      await typeKeys(page, 'x');
      await page.waitFor(() => !document.querySelector('.ant-modal [role="option"]'), WAIT_MS);
      await focusInput(page, chooserInput('筛选'));
      return timed(page, chooserRowShown, chooserName(digit), () => typeKeys(page, String(digit)));
    }, results);
    await page.close();
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  return results;
}

/** Runs `run` once unrecorded and RUNS times more, keeps the figures under `name` and resolves with what the runs gave. */
async function runMeasure(name, run, results) {
  if (!chosen(name)) return null;
  const runs = [];
  let first;
  for (let i = 0; i <= RUNS; i++) {
    const r = await run();
    if (i === 0) first = r;
    else runs.push(r);
  }
  summarise(name, first, runs, results);
  return { first, runs };
}

function summarise(name, first, runs, results) {
  const ms = runs.map((r) => r.ms);
  const longTaskMs = runs.map((r) => r.longTaskMs);
  results[name] = {
    p50: p50(ms),
    max: Math.max(...ms),
    longTaskP50: p50(longTaskMs),
    longTaskMax: Math.max(...longTaskMs),
    first: { ms: first.ms, longTaskMs: first.longTaskMs },
    runs: runs.map(({ ms, longTaskMs }) => ({ ms, longTaskMs })),
    drawn: runs.at(-1).value,
  };
  log(`  ${name}: p50 ${fmtMs(results[name].p50)} ms, max ${fmtMs(results[name].max)} ms, first ${first.ms} ms (drawn: ${results[name].drawn})`);
}

/** The frame's measures on each tree size, then Ctrl+W among TABS tabs; each library in a folder of its own. */
async function measureFrame(browser) {
  const results = {};
  for (const size of FRAME_SIZES) {
    const label = `${size} folders`;
    // Each library is built only when one of its measures is chosen.
    const names = [`frame (${label}): page switch`, `frame (${label}): folder section`, `frame (${label}): reload`];
    if (size === FRAME_SIZES[0]) names.push(`tabs (${TABS}): Ctrl+W`, `tabs (${FEW_TABS}): Ctrl+W`);
    if (options.only !== undefined && !names.some((n) => n.includes(options.only) || options.only.startsWith(n))) continue;
    const dir = tempDir(`bench-frame-${size}`);
    const server = await startServe(dir, { bin: BIN, timeoutMs: 60000 });
    try {
      const page = await openPage(browser, server.url);
      log(`building ${label}`);
      await buildFolders(page, size);
      await reload(page);
      await page.waitFor(() => !!document.querySelector('[data-page]') && !!document.querySelector('[data-folder-id]'), WAIT_MS);
      const prefix = `frame (${label})`;
      for (const [route, shown, what] of [
        ['#/search', searchPageShown, 'search page'],
        ['#/notes', notesRows, 'notes list'],
      ])
        await runMeasure(`${prefix}: page switch #/about → ${what} drawn`, async () => {
          await page.evaluate((route) => (window.location.hash = route), AWAY);
          await page.waitFor(awayShown);
          return timed(page, shown, null, () => navigate(page, route));
        }, results);
      await runMeasure(`${prefix}: folder section opened to rows drawn`, async () => {
        const header = '[data-folder-section] > div:first-child';
        await click(page, header);
        await page.waitFor(() => !document.querySelector('[data-folder-id]'));
        return timed(page, folderRowsShown, null, () => click(page, header));
      }, results);
      const reloads = await runMeasure(`${prefix}: reload to tree drawn`, () => reloadToTree(page), results);
      if (reloads)
        summarise(`${prefix}: reload, frame drawn to tree drawn`, reloads.first.tree, reloads.runs.map((r) => r.tree), results);

      if (size === FRAME_SIZES[0]) {
        const notes = await callAll(page, Array.from({ length: TABS }, (_, i) => ['createNote', [{ title: `标签页 ${i}`, content: `<p>正文 ${i}</p>`, folder_id: null }]]));
        // The same close among a few tabs: what is left is the next note's page, not the strip.
        for (const count of [TABS, FEW_TABS]) {
          const open = notes.slice(0, count).map(({ id, title }) => ({ id, title }));
          const runs = await runMeasure(`tabs (${count}): Ctrl+W to the page answering again`, async () => {
            await page.evaluate((open) => {
              const tabs = window.__lorewellPage.useTabStore.getState();
              tabs.closeAllTabs();
              for (const n of open) tabs.openTab(n, { background: true });
            }, open);
            const id = open[open.length >> 1].id;
            await page.evaluate((id) => (window.location.hash = `#/notes/${id}`), id);
            await page.waitFor(() => !!document.querySelector('[data-page="NoteEditorPage"] .ProseMirror'));
            await page.waitFor(`() => document.querySelectorAll('[data-tab-id]').length === ${count}`);
            await sleep(200);
            return timed(page, tabCount, count - 1, () => pressCtrlW(page));
          }, results);
          if (runs) summarise(`tabs (${count}): Ctrl+W to the tab gone drawn`, runs.first.drawn, runs.runs.map((r) => r.drawn), results);
        }
      }
      await page.close();
    } finally {
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }
  return results;
}

/** The frame's figures beside the 4-folder ones: the switches should stay within 1.2×. */
function frameRatios(measures) {
  const lines = [];
  const base = `frame (${FRAME_SIZES[0]} folders)`;
  for (const [name, m] of Object.entries(measures)) {
    if (!name.startsWith('frame (') || name.startsWith(base) || !name.includes('page switch')) continue;
    const twin = measures[base + name.slice(name.indexOf(':'))];
    if (twin) lines.push(`${name}: ${(m.p50 / twin.p50).toFixed(2)}× the ${FRAME_SIZES[0]}-folder p50`);
  }
  return lines;
}

const fmtTask = (ms) => (ms > 0 ? fmtMs(ms) : '—');

function table(results) {
  const rows = [['measure', 'p50 ms', 'max ms', 'longest task p50 ms', 'longest task max ms', 'first ms', 'first longest task ms']];
  for (const [name, m] of Object.entries(results.measures))
    rows.push([name, fmtMs(m.p50), fmtMs(m.max), fmtTask(m.longTaskP50), fmtTask(m.longTaskMax), fmtMs(m.first.ms), fmtTask(m.first.longTaskMs)]);
  return [
    `${results.library.notes} notes, ${results.library.tags} tags (${results.library.source}); ${results.runs} runs; ${VIEWPORT.width}×${VIEWPORT.height}`,
    ...markdownTable(rows),
    '',
    '— : no main-thread task of 50 ms or more (the shortest the browser reports as long).',
    `first: the unrecorded first run (the page's code loading, the back end's first reads).`,
    `search: from Enter, the page's own ${SEARCH_PAUSE_MS} ms pause before it searches included.`,
    ...frameRatios(results.measures),
    `machine load (1 min) before/after: ${results.loadAverage.before.toFixed(1)} / ${results.loadAverage.after.toFixed(1)} on ${cpus().length} cores`,
  ].join('\n');
}

async function main() {
  const browser = await launchPipeBrowser();
  const runDir = tempDir('bench-pages');
  try {
    let source;
    if (SMALL !== null) {
      source = `built with --small ${SMALL}`;
      log(`building a ${SMALL}-note library through the page's commands in ${runDir}`);
      await buildSmall(runDir, SMALL, browser);
    } else {
      const library = options.library ? resolve(options.library) : await cachedLibrary(CACHE, BIN, log);
      if (!existsSync(join(library, 'app.db'))) throw new Error(`${library}: no app.db, not a data folder`);
      source = library;
      cpSync(library, runDir, { recursive: true });
    }
    const server = await startServe(runDir, { bin: BIN, timeoutMs: 60000 });
    try {
      const page = await openPage(browser, server.url);
      const library = await page.evaluate(async () => {
        const { commands } = window.__lorewellPage;
        const [{ total }, tags] = await Promise.all([commands.listNotes({ page: 1, page_size: 1 }), commands.listTags()]);
        // The tag with the most notes first: the one clicked.
        const byCount = tags.map(({ id, name, note_count }) => ({ id, name, note_count })).sort((a, b) => b.note_count - a.note_count);
        return { total, tags: byCount };
      });
      if (library.total < 21 || library.tags.length === 0) throw new Error(`${source}: too small to page through or without tags`);
      log(`measuring ${BIN} on ${library.total} notes, ${library.tags.length} tags (${RUNS} runs)`);
      const loadBefore = loadavg()[0];
      const measures = await measureAll(page, library);
      Object.assign(measures, await measureFrame(browser));
      Object.assign(measures, await measureChooser(browser));
      const results = {
        label: options.label,
        binary: BIN,
        date: new Date().toISOString(),
        library: { notes: library.total, tags: library.tags.length, source },
        runs: RUNS,
        viewport: VIEWPORT,
        measures,
        loadAverage: { before: loadBefore, after: loadavg()[0] },
      };
      await page.close();
      console.log(table(results));
      writeFileSync(options.out, JSON.stringify(results, null, 2) + '\n');
      console.log(`\nfigures written to ${options.out}`);
    } finally {
      await server.stop();
    }
  } finally {
    await browser.close();
    rmSync(runDir, { recursive: true, force: true });
  }
}

await main();
