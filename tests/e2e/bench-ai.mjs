#!/usr/bin/env node
// How the chat page keeps up with a big answer: a 5 MB Markdown answer streamed by the scripted
// OpenAI-compatible service (support/fakeModelServer.mjs) into `lorewell --serve`, driven in
// Chromium as a user does it (a new conversation clicked, the question typed, Enter pressed).
//
// Two figures per run, alternated so that both see the same machine:
//   delivery  — the back end's own time: the same answer asked for through the page's bindings
//               with no chat page open (nothing drawn), from the call to the command's end;
//   on screen — from the Enter key press to the frame in which the stored answer's last block is
//               drawn and no answer is streaming any more; beside it the longest main-thread task
//               in that time (the browser's 'longtask' entries, 50 ms and up).
// The aim: on screen ≤ 1.5 × delivery + 1 s, and no task over 100 ms.
// Not a test. Prints a table and writes the figures as JSON. Run by `make bench`, or by hand:
//
//   node tests/e2e/bench-ai.mjs [--runs N] [--mb SIZE] [--label TEXT] [--out FILE]
//
// LOREWELL_BIN picks the program (default build/bench/lorewell, else build/release/lorewell).

import { writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { click, launchPipeBrowser, openTab, pressEnter } from './bench-browser.mjs';
import { benchProgram, fmtMs, markdownTable, percentile } from './bench-common.mjs';
import { startServe, tempDir } from './harness.mjs';
import { openai, startFakeModelServer } from './support/fakeModelServer.mjs';

const root = resolve(import.meta.dirname, '../..');
const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    mb: { type: 'string', default: '5' },
    label: { type: 'string', default: '' },
    out: { type: 'string', default: join(root, 'build/bench-ai.json') },
  },
});
const RUNS = Number(options.runs);
if (!(RUNS >= 1)) throw new Error(`--runs ${options.runs}: not a number of runs`);
const BYTES = Number(options.mb) * 1024 * 1024;
if (!(BYTES > 0)) throw new Error(`--mb ${options.mb}: not a size`);
const BIN = benchProgram();
const VIEWPORT = { width: 1280, height: 800 };
const WAIT_MS = 600_000;
// What one event of the model service carries: about a kilobyte, as a fast service sends.
const PIECE_CHARS = 400;

const log = (line) => process.stderr.write(line + '\n');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * An answer of about `bytes` UTF-8 bytes as a model writes one: paragraphs of mixed Chinese and
 * English with bold and code, lists, fenced code; the last paragraph names the run.
 */
function bigAnswer(bytes, run) {
  const parts = [];
  let size = 0;
  const add = (text) => {
    parts.push(text);
    size += Buffer.byteLength(text) + 2;
  };
  for (let i = 0; size < bytes; i++) {
    switch (i % 6) {
      case 0:
        add(`## 第 ${i} 节 Section ${i}`);
        break;
      case 1:
      case 3:
        add(
          `这是第 ${i} 段回答，讲的是**番茄炒蛋**的做法和 \`heat(${i})\` 的用法。` +
            'The eggs go in first, then the tomatoes; stir until the juice thickens. '.repeat(3) +
            '先炒蛋，再下番茄，最后加盐和少许糖调味。'.repeat(2),
        );
        break;
      case 2:
        add(`- 第一步：打蛋 ${i}\n- 第二步：切番茄\n- 第三步：*翻炒* 两分钟\n- 第四步：出锅`);
        break;
      case 4:
        add('```js\n' + `function cook${i}(eggs, tomatoes) {\n  const pan = heat(${i});\n  pan.add(eggs);\n\n  return pan.add(tomatoes);\n}\n` + '```');
        break;
      default:
        add(`> 小贴士 ${i}：火候要大，动作要快。Keep the heat high.`);
    }
  }
  add(`全文完，第 ${run} 次。`);
  return parts.join('\n\n');
}

function pieces(text) {
  const out = [];
  for (let i = 0; i < text.length; i += PIECE_CHARS) out.push(text.slice(i, i + PIECE_CHARS));
  return out;
}

// Runs in every document before its own scripts: collects the long tasks and stamps key presses.
function benchInit() {
  const tasks = (window.__benchLongTasks = []);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) tasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  window.__benchInputAt = null;
  addEventListener('keydown', (e) => (window.__benchInputAt = e.timeStamp > 0 ? e.timeStamp : performance.now()), true);
  // Resolves at the first frame in which the answer's last block holds `marker` and nothing
  // streams any more. Looks only at the end of the message area, so the check costs nothing
  // however long the answer.
  window.__benchAnswerShown = (marker, timeoutMs) =>
    new Promise((done, fail) => {
      const until = performance.now() + timeoutMs;
      const frame = (now) => {
        const area = document.querySelector('[data-message-area]');
        const bubble = area?.lastElementChild?.previousElementSibling;
        const answer = bubble?.querySelector('.ai-markdown');
        const last = answer?.lastElementChild;
        if (answer && !answer.hasAttribute('data-streamed-answer') && last?.textContent.includes(marker)) return done(now);
        if (now > until) return fail(new Error(`answer ${marker} not shown within ${timeoutMs} ms`));
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
}

const openPage = (browser, url) => openTab(browser, url, benchInit, VIEWPORT);

/** The back end alone: the answer asked for through the bindings, away from the chat page. */
async function delivery(page) {
  await page.evaluate(() => (window.location.hash = '#/about'));
  await page.waitFor(() => !!document.querySelector('[data-page="AboutPage"]'));
  return page.evaluate(async () => {
    const { commands } = window.__lorewellPage;
    const { id } = await commands.createAiConversation();
    const t = performance.now();
    await commands.sendAiMessage(id, '番茄炒蛋怎么做', false);
    return performance.now() - t;
  });
}

/** The chat page: a new conversation, the question typed, Enter, the answer on screen. */
async function onScreen(page, marker) {
  await page.evaluate(() => (window.location.hash = '#/ai'));
  await page.waitFor(() => !!document.querySelector('[data-page="AiChatPage"]'));
  await click(page, '[data-page="AiChatPage"] aside button');
  await page.waitFor(() => !!document.querySelector('[data-page="AiChatPage"] footer textarea:not([disabled])'));
  await page.evaluate(() => document.querySelector('[data-page="AiChatPage"] footer textarea').focus());
  await page.call('Input.insertText', { text: '番茄炒蛋怎么做' });
  await page.evaluate(() => (window.__benchInputAt = null));
  await page.evaluate(({ marker, timeoutMs }) => void (window.__benchShown = window.__benchAnswerShown(marker, timeoutMs)), {
    marker,
    timeoutMs: WAIT_MS,
  });
  await pressEnter(page);
  const at = await page.evaluate(() => window.__benchShown);
  await sleep(300);
  return page.evaluate((at) => {
    const from = window.__benchInputAt;
    if (from === null) throw new Error('no key press reached the page');
    const overlapping = window.__benchLongTasks.filter(([start, duration]) => start + duration > from && start < at);
    return { ms: at - from, longTaskMs: Math.max(0, ...overlapping.map(([, d]) => d)), longTasks: overlapping.length };
  }, at);
}

async function main() {
  const model = await startFakeModelServer();
  const browser = await launchPipeBrowser();
  const dataDir = tempDir('bench-ai');
  const server = await startServe(dataDir, { bin: BIN, timeoutMs: 60000 });
  try {
    const page = await openPage(browser, server.url);
    await page.evaluate(async (url) => {
      const { commands } = window.__lorewellPage;
      const m = await commands.createAiModel({ name: '基准模型', provider: 'openai', api_url: `${url}/v1`, api_key: 'sk-bench', model_id: 'bench-1' });
      await commands.setDefaultAiModel(m.id);
    }, model.url);
    const size = Buffer.byteLength(bigAnswer(BYTES, 0));
    log(`measuring ${BIN}: a ${(size / 1048576).toFixed(2)} MB answer in pieces of ${PIECE_CHARS} characters, ${RUNS} runs after one unrecorded`);
    const loadBefore = loadavg()[0];
    const samples = [];
    for (let run = 0; run <= RUNS; run++) {
      model.respond(openai.stream(pieces(bigAnswer(BYTES, `d${run}`))));
      const deliveryMs = await delivery(page);
      const text = bigAnswer(BYTES, `s${run}`);
      model.respond(openai.stream(pieces(text)));
      const shown = await onScreen(page, `全文完，第 s${run} 次。`);
      const sample = { deliveryMs, onScreenMs: shown.ms, longTaskMs: shown.longTaskMs, longTasks: shown.longTasks };
      log(`${run === 0 ? 'first' : `run ${run}`}: delivery ${fmtMs(deliveryMs)} ms, on screen ${fmtMs(shown.ms)} ms, longest task ${fmtMs(shown.longTaskMs)} ms (${shown.longTasks} long)`);
      if (run > 0) samples.push(sample);
    }
    const p50 = (key) => percentile(samples.map((s) => s[key]), 50);
    const max = (key) => Math.max(...samples.map((s) => s[key]));
    const results = {
      label: options.label,
      binary: BIN,
      date: new Date().toISOString(),
      answerBytes: size,
      pieceChars: PIECE_CHARS,
      runs: RUNS,
      samples,
      deliveryMs: { p50: p50('deliveryMs'), max: max('deliveryMs') },
      onScreenMs: { p50: p50('onScreenMs'), max: max('onScreenMs') },
      aimMs: 1.5 * p50('deliveryMs') + 1000,
      longTaskMs: { p50: p50('longTaskMs'), max: max('longTaskMs') },
      loadAverage: { before: loadBefore, after: loadavg()[0] },
    };
    const rows = [
      ['measure', 'p50 ms', 'max ms'],
      ['back-end delivery', fmtMs(results.deliveryMs.p50), fmtMs(results.deliveryMs.max)],
      ['answer on screen', fmtMs(results.onScreenMs.p50), fmtMs(results.onScreenMs.max)],
      ['aim: 1.5 × delivery p50 + 1000', fmtMs(results.aimMs), ''],
      ['longest main-thread task (aim ≤ 100)', fmtMs(results.longTaskMs.p50), fmtMs(results.longTaskMs.max)],
    ];
    console.log(
      [
        `${(size / 1048576).toFixed(2)} MB answer, ${RUNS} runs; ${VIEWPORT.width}×${VIEWPORT.height}`,
        ...markdownTable(rows),
        '',
        'longest task 0: none of 50 ms or more (the shortest the browser reports as long).',
        `machine load (1 min) before/after: ${results.loadAverage.before.toFixed(1)} / ${results.loadAverage.after.toFixed(1)} on ${cpus().length} cores`,
      ].join('\n'),
    );
    writeFileSync(options.out, JSON.stringify(results, null, 2) + '\n');
    console.log(`\nfigures written to ${options.out}`);
    await page.close();
  } finally {
    await server.stop();
    await browser.close();
    await model.close();
  }
}

await main();
