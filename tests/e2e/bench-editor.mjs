#!/usr/bin/env node
// Speed of the note editor page as a user feels it, in Chromium against `lorewell --serve`:
// opening a 1 MB note until it can be typed in, keystroke-to-paint latency while typing 200
// characters at its end, and a save whose body holds 200 wiki links (the links resolved and
// written). Not a test; prints the figures.
//
//   node tests/e2e/bench-editor.mjs [--runs N]
//
// LOREWELL_BIN picks the program (as for the browser tests).

import { rmSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { launchBrowser, LOREWELL_BIN, openPage, startServe, tempDir } from './harness.mjs';

const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '5' } } });
const RUNS = Number(options.runs);

const call = (page, name, ...args) =>
  page.evaluate(([name, args]) => window.__lorewellPage.commands[name](...args), [name, args]);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (x) => `${x.toFixed(1)} ms`;

/** About `bytes` of Markdown: headings, paragraphs and lists of mixed Chinese and Latin text. */
function bigMarkdown(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const block =
      i % 10 === 0
        ? `## 第 ${i} 节 Section ${i}\n\n`
        : i % 5 === 0
          ? `- 要点 ${i} point one\n- 要点 ${i} point two\n\n`
          : `这是第 ${i} 段正文，包含一些 **加粗** 和 *斜体* 的文字 with some English words to fill the line ${i}.\n\n`;
    parts.push(block);
    size += Buffer.byteLength(block);
  }
  return parts.join('');
}

async function openNote(page, id) {
  await page.evaluate(() => (window.location.hash = '#/daily'));
  await page.locator('[data-daily]').waitFor();
  const t0 = await page.evaluate(() => performance.now());
  await page.evaluate((id) => (window.location.hash = `#/notes/${id}`), id);
  await page.locator(`[data-note-editor="${id}"] .ProseMirror[contenteditable="true"]`).waitFor({ timeout: 120000 });
  // Editable means the page answers: the frame after the editor is on screen.
  return page.evaluate((t0) => new Promise((r) => requestAnimationFrame(() => r(performance.now() - t0))), t0);
}

const dataDir = tempDir('bench-editor');
const server = await startServe(dataDir, { timeoutMs: 60000 });
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser.context, server.url);
  await page.setViewportSize({ width: 1280, height: 800 });
  console.log(`program: ${LOREWELL_BIN}, runs: ${RUNS}`);

  // 1. Open a 1 MB note.
  const content = bigMarkdown(1 << 20);
  const big = await call(page, 'createNote', { title: '一兆字节的笔记', content, folder_id: null });
  const opens = [];
  for (let i = 0; i < RUNS; i++) opens.push(await openNote(page, big.id));
  console.log(`open 1 MB note to editable: p50 ${ms(pct(opens, 50))}, max ${ms(Math.max(...opens))}`);

  // 2. Keystroke to paint, typing at the end of that note.
  await page.evaluate(() => {
    const dom = document.querySelector('.ProseMirror');
    window.__lat = [];
    dom.addEventListener('keydown', (e) => (window.__down = e.timeStamp), true);
    dom.addEventListener('input', () => {
      const t0 = window.__down;
      requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t0), 0));
    });
  });
  await page.locator('.ProseMirror').click();
  await page.keyboard.press('Control+End');
  for (let i = 0; i < 200; i++) {
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await page.waitForFunction((n) => window.__lat.length >= n, i + 1);
  }
  const lat = await page.evaluate(() => window.__lat);
  console.log(`keystroke to paint (200 keys, 1 MB note): p50 ${ms(pct(lat, 50))}, p99 ${ms(pct(lat, 99))}`);

  // 3. Save a body with 200 wiki links to 200 notes.
  const titles = Array.from({ length: 200 }, (_, i) => `链接目标 ${i}`);
  for (const title of titles) await call(page, 'createNote', { title, content: '', folder_id: null });
  const linking = await call(page, 'createNote', { title: '两百个链接', content: '', folder_id: null });
  const saves = [];
  for (let i = 0; i < RUNS; i++) {
    const body = titles.map((t) => `- 见 [[${t}]] 第 ${i} 轮`).join('\n');
    await call(page, 'updateNote', linking.id, { title: '两百个链接', content: body, folder_id: null });
    await openNote(page, linking.id);
    const t0 = await page.evaluate(() => performance.now());
    await page.keyboard.press('Control+s');
    await page.getByText('保存成功').first().waitFor({ timeout: 120000 });
    saves.push((await page.evaluate(() => performance.now())) - t0);
    await page.evaluate(() => window.__lorewellPage && document.querySelectorAll('.ant-message-notice').forEach((n) => n.remove()));
  }
  const links = await call(page, 'getBacklinks', (await call(page, 'findNoteIdByTitleLoose', titles[0])));
  if (!links.some((l) => l.source_id === linking.id)) throw new Error('the save wrote no links');
  console.log(`save with 200 wiki links (update, resolve, write links): p50 ${ms(pct(saves, 50))}, max ${ms(Math.max(...saves))}`);
} finally {
  await browser.close();
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
