// The note editor page and the daily page in a real browser against serve mode: writing a note
// with a wiki link and saving it with Ctrl+S, its backlink, a pasted image, a Word document and a
// PDF imported from files made here, a long note scrolled through, and today's daily note.

import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, launchBrowser, openPage, startServe, tempDir } from './harness.mjs';
import { editorOf, openNote } from './support/editor.mjs';
import { docx, pdf, png } from './support/files.mjs';


const noteIdInHash = async (page) => {
  await page.waitForFunction(() => /^#\/notes\/\d+$/.test(window.location.hash));
  return Number(await page.evaluate(() => window.location.hash.slice('#/notes/'.length)));
};

describe('the note editor page against serve mode', () => {
  let dataDir;
  let filesDir;
  let server;
  let browser;
  let page;
  let problems;
  const docxPath = () => join(filesDir, '季度总结.docx');

  before(async () => {
    dataDir = tempDir('notes-editor');
    filesDir = tempDir('notes-editor-files');
    writeFileSync(
      docxPath(),
      docx([{ heading: '季度总结' }, { text: '本季度完成了三个项目。' }, { image: png(24, 16) }, { text: '结尾段落' }]),
    );
    // The one native dialog of these tests: the Word file chosen for import.
    server = await startServe(dataDir, { env: { LOREWELL_DIALOG_ANSWERS: JSON.stringify([[docxPath()]]) } });
    browser = await launchBrowser();
    ({ page, problems } = await openPage(browser.context, server.url));
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    for (const dir of [dataDir, filesDir]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('writes Markdown with a wiki link, saves with Ctrl+S, reads the same text back, and links back', async () => {
    const target = await call(page, 'createNote', { title: '目标笔记', content: '被链接的一篇', folder_id: null });

    await page.keyboard.press('Control+n');
    await page.getByPlaceholder('输入笔记标题').fill('周计划');
    await page.keyboard.press('Enter');
    const id = await noteIdInHash(page);
    const body = editorOf(page, id);
    await body.waitFor();
    assert.equal(await page.getByPlaceholder('笔记标题', { exact: true }).inputValue(), '周计划');

    await body.click();
    await page.keyboard.type('# 本周\n', { delay: 30 });
    await page.keyboard.type('参见 [[目标', { delay: 30 });
    await page.locator('.wiki-suggestion', { hasText: '目标笔记' }).waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.type('的安排\n- 第一项\n第二项', { delay: 30 });
    await page.getByText('未保存').waitFor();
    const tab = page.locator(`[data-note-tab-bar] [data-tab-id="${id}"]`);
    assert.match(await tab.innerText(), /•/);

    await page.keyboard.press('Control+s');
    await page.getByText('保存成功').waitFor();
    await page.getByText('未保存').waitFor({ state: 'detached' });
    assert.doesNotMatch(await tab.innerText(), /•/);

    const written = await body.innerText();
    assert.match(written, /参见 \[\[目标笔记\]\] 的安排/);
    const stored = await call(page, 'getNote', id);
    assert.match(stored.content, /^# 本周\n\n参见 .*目标笔记.* 的安排\n\n- 第一项\n- 第二项$/);

    await openNote(page, id);
    assert.equal(await editorOf(page, id).innerText(), written);
    assert.equal(await editorOf(page, id).locator('h1').innerText(), '本周');
    assert.equal(await editorOf(page, id).locator('li').count(), 2);

    // The target shows where it is linked from; a click there opens the linking note.
    await openNote(page, target.id);
    const backlinks = page.locator('[data-backlinks]');
    await backlinks.getByText('反向链接 (1)').waitFor();
    await backlinks.getByText('周计划').click();
    await editorOf(page, id).waitFor();
    assert.deepEqual(problems, []);
  });

  it('a wiki link to no note saves and says which link matched nothing', async () => {
    const note = await call(page, 'createNote', { title: '孤立的链接', content: '', folder_id: null });
    await openNote(page, note.id);
    await editorOf(page, note.id).click();
    await page.keyboard.type('见 [[不存在的笔记]]');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+s');
    await page.getByText('已保存，但 1 个 wiki 链接未能匹配到笔记').waitFor();
    assert.equal(await page.locator('[data-unmatched-links] li').innerText(), '[[不存在的笔记]]');
  });

  it('keeps a pasted image after the note is reopened', async () => {
    const note = await call(page, 'createNote', { title: '带图片的笔记', content: '截图如下：', folder_id: null });
    await openNote(page, note.id);
    const body = editorOf(page, note.id);
    await body.click();
    await page.keyboard.press('End');
    await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
      const paste = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
      document.querySelector('.ProseMirror').dispatchEvent(paste);
    }, png(40, 30).toString('base64'));
    const loadedImage = (locator) =>
      locator.evaluate((img) => (img.complete ? img.naturalWidth : new Promise((r) => (img.onload = () => r(img.naturalWidth)))));
    const img = body.locator('img[src^="/asset/"]');
    await img.waitFor();
    assert.equal(await loadedImage(img), 40);
    await page.keyboard.press('Control+s');
    await page.getByText('保存成功').waitFor();

    await openNote(page, note.id);
    const again = editorOf(page, note.id).locator('img');
    await again.waitFor();
    assert.match(await again.getAttribute('src'), /^\/asset\//);
    assert.equal(await loadedImage(again), 40);
  });

  it('imports a Word document made here, with its heading, text and picture', async () => {
    await page.keyboard.press('Control+n');
    await page.getByText('导入文件').click();
    await page.getByText('导入 Word', { exact: true }).click();
    await page.getByText('成功导入 1 个 Word 文件').waitFor();

    const { items } = await call(page, 'listNotes', { keyword: '季度总结', page: 1, page_size: 20 });
    const note = items.find((n) => n.title === '季度总结');
    assert.ok(note, 'the imported note is listed');
    assert.equal(note.source_file_type, 'docx');
    // The picture left the content as a file of the note.
    assert.doesNotMatch(note.content, /data:image/);
    assert.match(note.content, /<img [^>]*src="\/asset\//);

    await openNote(page, note.id);
    const body = editorOf(page, note.id);
    assert.equal(await body.locator('h1').innerText(), '季度总结');
    await body.getByText('本季度完成了三个项目。').waitFor();
    const img = body.locator('img');
    await img.waitFor();
    assert.equal(await img.evaluate((el) => (el.complete ? el.naturalWidth : new Promise((r) => (el.onload = () => r(el.naturalWidth))))), 24);
    await page.locator('[data-source-button]', { hasText: 'DOCX' }).waitFor();
  });

  it('shows the source PDF of an imported note inside the page', async () => {
    const file = join(filesDir, 'manual.pdf');
    writeFileSync(file, pdf('Lorewell manual'));
    const [row] = await call(page, 'importPdfs', [file], null);
    assert.equal(row.error, null);
    await openNote(page, row.noteId);
    const answered = page.waitForResponse((r) => r.url().includes('/asset/') && r.url().includes('.pdf'));
    await page.locator('[data-source-button]', { hasText: 'PDF' }).click();
    const frame = page.locator('iframe[title="PDF 预览"]');
    await frame.waitFor();
    assert.match(await frame.getAttribute('src'), /^\/asset\/.*\.pdf$/);
    const response = await answered;
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-type'], 'application/pdf');
    await page.getByText('manual · 原始 PDF').waitFor();
  });

  it('a long note shows its text wherever it is scrolled, and typing goes to the caret', async () => {
    const blocks = Array.from({ length: 3000 }, (_, i) => (i % 10 === 0 ? `## 标题 ${i}` : `第 ${i} 段，一些文字 some words ${i}.`));
    const note = await call(page, 'createNote', { title: '很长的笔记', content: blocks.join('\n\n'), folder_id: null });
    await openNote(page, note.id);
    const body = editorOf(page, note.id);
    await body.locator('p').first().click();
    // The number in the text at the middle of the view, and whether the points down its middle
    // (where the note is) are on blocks with text.
    const inView = () =>
      page.evaluate(() => {
        const box = document.querySelector('.editor-body').getBoundingClientRect();
        const editor = document.querySelector('.ProseMirror').getBoundingClientRect();
        const left = (box.left + box.right) / 2;
        const texts = [];
        for (let y = Math.max(box.top, editor.top) + 80; y < Math.min(box.bottom, editor.bottom) - 20; y += 24) {
          const block = document.elementFromPoint(left, y)?.closest('.ProseMirror > *');
          texts.push(block ? block.textContent : '');
        }
        const middle = texts[Math.floor(texts.length / 2)];
        // Blank points are the gaps between blocks; more than two in a row is missing text.
        return { middle: Number(/\d+/.exec(middle)?.[0] ?? -1), missing: /(^|,)(,,,)/.test(texts.join(',')) };
      });
    const scrollTo = async (fraction) => {
      await page.evaluate((f) => {
        const scroller = document.querySelector('.editor-body');
        scroller.scrollTop = f * (scroller.scrollHeight - scroller.clientHeight);
      }, fraction);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    };
    let last = -1;
    for (const fraction of [0.25, 0.5, 0.9, 1]) {
      await scrollTo(fraction);
      const seen = await inView();
      assert.ok(!seen.missing, `text is missing at ${fraction}`);
      assert.ok(seen.middle > last, `${seen.middle} comes after ${last}`);
      last = seen.middle;
    }
    assert.ok(last > 2900);
    for (let i = 0; i < 10; i++) {
      await page.mouse.move(640, 400);
      await page.mouse.wheel(0, -500);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.ok(!(await inView()).missing, `text is missing after ${i + 1} turns of the wheel`);
    }
    // The caret stayed in the first paragraph (the click put it at its end): typing goes there
    // and brings it into view.
    await page.keyboard.type('前');
    await page.waitForFunction(() => document.querySelector('.editor-body').scrollTop < 400);
    assert.match(await body.locator('p').first().innerText(), /^第 1 段.*前$/);
  });
});

describe('the daily page against serve mode', () => {
  let dataDir;
  let server;
  let browser;
  let page;

  before(async () => {
    dataDir = tempDir('daily');
    server = await startServe(dataDir);
    browser = await launchBrowser();
    ({ page } = await openPage(browser.context, server.url));
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  it('opens today, saves today’s note, goes to yesterday and back', async () => {
    await page.locator('.ant-layout-sider').getByText('每日笔记').click();
    await page.locator('[data-daily]').waitFor();
    const today = await page.evaluate(() => {
      const d = new Date();
      const p = (n) => String(n).padStart(2, '0');
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
    });
    assert.equal(await page.locator('[data-daily]').getAttribute('data-daily'), today);
    const title = page.getByPlaceholder('日记标题');
    await title.waitFor();
    assert.equal(await title.inputValue(), `${today} 的日记`);
    // Viewing a day creates nothing.
    assert.equal(await call(page, 'getDaily', today), null);

    await page.locator('.ProseMirror').click();
    await page.keyboard.type('今天读完了一本书');
    await page.getByText('未保存').waitFor();
    await page.getByRole('button', { name: '保存' }).click();
    await page.getByText('保存成功').waitFor();
    const saved = await call(page, 'getDaily', today);
    assert.equal(saved.title, `${today} 的日记`);
    assert.equal(saved.content, '今天读完了一本书');

    await page.getByRole('button', { name: '前一天' }).click();
    await page.waitForFunction((d) => document.querySelector('[data-daily]')?.dataset.daily !== d, today);
    await title.waitFor();
    assert.match(await title.inputValue(), /的日记$/);
    assert.notEqual(await title.inputValue(), `${today} 的日记`);
    await page.getByRole('button', { name: /^今\s*天$/ }).click();
    await page.locator(`[data-daily="${today}"]`).waitFor();
    await page.locator('.ProseMirror', { hasText: '今天读完了一本书' }).waitFor();
  });
});
