#!/usr/bin/env node
// Speed of the note editor page as a user feels it, in Chromium against `lorewell --serve`, on
// two 1 MB notes: plain paragraphs, and mixed blocks (headings, nested lists, code blocks,
// tables, images). For each: opening it until it can be typed in, keystroke-to-paint latency
// while typing 200 characters at its end and 100 in its middle, and leaving it for another
// page. Then a save whose body holds 200 wiki links (the links resolved and written). Not a
// test; prints the figures. Run by `make bench`.
//
//   node tests/e2e/bench-editor.mjs [--runs N]
//
// LOREWELL_BIN picks the program (as for the browser tests).

import { rmSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { launchBrowser, LOREWELL_BIN, openPage, startServe, tempDir } from './harness.mjs';
import { png } from './support/files.mjs';

const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '5' } } });
const RUNS = Number(options.runs);

const call = (page, name, ...args) =>
  page.evaluate(([name, args]) => window.__lorewellPage.commands[name](...args), [name, args]);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (x) => `${x.toFixed(1)} ms`;

/** About `bytes` of Markdown made of `block(i)` for i = 0, 1, … */
function markdownOf(bytes, block) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const text = block(i);
    parts.push(text);
    size += Buffer.byteLength(text);
  }
  return parts.join('');
}

/** Headings, paragraphs and lists of mixed Chinese and Latin text. */
const plainBlock = (i) =>
  i % 10 === 0
    ? `## 第 ${i} 节 Section ${i}\n\n`
    : i % 5 === 0
      ? `- 要点 ${i} point one\n- 要点 ${i} point two\n\n`
      : `这是第 ${i} 段正文，包含一些 **加粗** 和 *斜体* 的文字 with some English words to fill the line ${i}.\n\n`;

const IMAGE = `data:image/png;base64,${png(24, 16).toString('base64')}`;

/** Every kind of block a real note has, in turn. */
const mixedBlock = (i) => {
  switch (i % 8) {
    case 0:
      return `## 第 ${i} 节 Section ${i}\n\n### 小节 ${i}.1\n\n`;
    case 1:
      return `- 第一层 ${i} with a [link](https://example.com/${i})\n  - 第二层 ${i}\n    - 第三层 \`code ${i}\`\n  - 第二层 again\n- 第一层 two\n\n1. 编号 ${i}\n2. 编号 two\n\n- [ ] 任务 ${i}\n- [x] 完成 ${i}\n\n`;
    case 2:
      return `\`\`\`ts\n// block ${i}\nexport function f${i}(a: number, b: string): string {\n  const xs = [1, 2, 3].map((x) => x * a);\n  return \`\${b}: \${xs.join(', ')}\`;\n}\n\`\`\`\n\n`;
    case 3:
      return `| 列 A | 列 B | 列 C |\n| --- | :-: | --: |\n| ${i} | **粗** | \`x\` |\n| 第二行 ${i} | *斜* | [[链接 ${i}]] |\n| 第三行 | 中文 | English |\n\n`;
    case 4:
      return `![图 ${i}](${IMAGE})\n\n`;
    case 5:
      return `> 引用 ${i}：一段引用的文字，with some English.\n> 第二行引用\n\n`;
    case 6:
      return `\`\`\`python\ndef g${i}(n):\n    """block ${i}"""\n    return [k * k for k in range(n) if k % 3 == 0]\n\`\`\`\n\n`;
    default:
      return `这是第 ${i} 段正文，包含一些 **加粗**、*斜体*、~~删除~~ 和 \`行内代码\` 的文字 with a [[维基 ${i}]] link ${i}.\n\n`;
  }
};

async function openNote(page, id) {
  await page.evaluate(() => (window.location.hash = '#/daily'));
  await page.locator('[data-daily]').waitFor();
  const t0 = await page.evaluate(() => performance.now());
  await page.evaluate((id) => (window.location.hash = `#/notes/${id}`), id);
  await page.locator(`[data-note-editor="${id}"] .ProseMirror[contenteditable="true"]`).waitFor({ timeout: 120000 });
  // Editable means the page answers: the frame after the editor is on screen.
  return page.evaluate((t0) => new Promise((r) => requestAnimationFrame(() => r(performance.now() - t0))), t0);
}

/** From leaving the open note for the daily page until that page is drawn. */
async function leaveNote(page) {
  const t0 = await page.evaluate(() => performance.now());
  await page.evaluate(() => (window.location.hash = '#/daily'));
  await page.locator('[data-daily]').waitFor({ timeout: 120000 });
  return page.evaluate((t0) => new Promise((r) => requestAnimationFrame(() => r(performance.now() - t0))), t0);
}

/** Keystroke-to-paint latencies of typing `count` letters where the caret is. */
async function typeAndTime(page, count) {
  await page.evaluate(() => {
    const dom = document.querySelector('.ProseMirror');
    window.__lat = [];
    if (window.__timed === dom) return;
    window.__timed = dom;
    dom.addEventListener('keydown', (e) => (window.__down = e.timeStamp), true);
    dom.addEventListener('input', () => {
      const t0 = window.__down;
      requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t0), 0));
    });
  });
  for (let i = 0; i < count; i++) {
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await page.waitForFunction((n) => window.__lat.length >= n, i + 1);
  }
  return page.evaluate(() => window.__lat);
}

/** Scrolls to the middle of the note and puts the caret at the end of a paragraph on screen there. */
async function caretToMiddle(page) {
  await page.evaluate(() => {
    const scroller = document.querySelector('.editor-body');
    scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) / 2;
  });
  // Blocks that came into view are laid out in the next frame.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => {
    const box = document.querySelector('.editor-body').getBoundingClientRect();
    const middle = (box.top + box.bottom) / 2;
    const distance = (p) => {
      const r = p.getBoundingClientRect();
      return r.height > 0 ? Math.abs((r.top + r.bottom) / 2 - middle) : Infinity;
    };
    const p = [...document.querySelectorAll('.ProseMirror > p')].reduce((a, b) => (distance(b) < distance(a) ? b : a));
    p.scrollIntoView({ block: 'center' });
    const range = document.createRange();
    range.selectNodeContents(p);
    range.collapse(false);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  });
}

async function measureNote(page, name, content) {
  const note = await call(page, 'createNote', { title: name, content, folder_id: null });
  const opens = [];
  const leaves = [];
  for (let i = 0; i < RUNS; i++) {
    opens.push(await openNote(page, note.id));
    leaves.push(await leaveNote(page));
  }
  await openNote(page, note.id);
  await page.locator('.ProseMirror').click();
  await page.keyboard.press('Control+End');
  const atEnd = await typeAndTime(page, 200);
  await caretToMiddle(page);
  const inMiddle = await typeAndTime(page, 100);
  // Leaving with unsaved text does not ask inside the page; it only keeps a draft.
  leaves.push(await leaveNote(page));
  const size = `${(Buffer.byteLength(content) / 1024).toFixed(0)} KB`;
  console.log(`${name} (${size}):`);
  console.log(`  open to editable: p50 ${ms(pct(opens, 50))}, max ${ms(Math.max(...opens))}`);
  console.log(`  keystroke to paint, 200 keys at the end: p50 ${ms(pct(atEnd, 50))}, p99 ${ms(pct(atEnd, 99))}`);
  console.log(`  keystroke to paint, 100 keys in the middle: p50 ${ms(pct(inMiddle, 50))}, p99 ${ms(pct(inMiddle, 99))}`);
  console.log(`  leaving the note: p50 ${ms(pct(leaves, 50))}, max ${ms(Math.max(...leaves))}`);
}

const dataDir = tempDir('bench-editor');
const server = await startServe(dataDir, { timeoutMs: 60000 });
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser.context, server.url);
  await page.setViewportSize({ width: 1280, height: 800 });
  console.log(`program: ${LOREWELL_BIN}, runs: ${RUNS}`);

  await measureNote(page, '一兆字节的笔记', markdownOf(1 << 20, plainBlock));
  await measureNote(page, '一兆字节的混合笔记', markdownOf(1 << 20, mixedBlock));

  // Save a body with 200 wiki links to 200 notes.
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
