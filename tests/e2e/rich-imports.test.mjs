// What arrives as the app's own HTML becomes rich text kept as Markdown, and imported wiki links
// are links at once, in a real browser against serve mode: a .docx and a .doc that LibreOffice
// makes here from an HTML page, the built-in templates, and a folder of linked Markdown files.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, launchBrowser, openPage, startServe, tempDir } from './harness.mjs';
import { editorOf, openNote } from './support/editor.mjs';

const SOURCE = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>用户和组</title></head><body>
<h1>用户和组</h1>
<p>每个用户都属于一个或多个组。</p>
<h2>常用命令</h2>
<ul><li>adduser 新建用户</li><li>addgroup 新建组</li></ul>
<table border="1"><tr><th>命令</th><th>用途</th></tr><tr><td>id</td><td>显示用户的组</td></tr></table>
<p>结尾一段。</p>
</body></html>`;

// Markup that would make the note open as an HTML source block.
const HTML_BLOCK = /<\/?(h[1-6]|p|ul|ol|li|table|tr|td|th|div)\b/i;

describe('rich text from the app’s own HTML, and imported links', () => {
  let filesDir;
  let dataDir;
  let server;
  let browser;
  let page;
  let problems;
  const docx = () => join(filesDir, '用户和组.docx');
  const doc = () => join(filesDir, '旧格式.doc');

  before(async () => {
    filesDir = tempDir('rich-files');
    const html = join(filesDir, '用户和组.html');
    writeFileSync(html, SOURCE);
    const profile = `file://${join(filesDir, 'lo-profile')}`;
    for (const [format, name] of [['docx:MS Word 2007 XML', '用户和组'], ['doc:MS Word 97', '旧格式']]) {
      const out = join(filesDir, name === '用户和组' ? 'docx-out' : 'doc-out');
      mkdirSync(out);
      execFileSync('soffice', [`-env:UserInstallation=${profile}`, '--headless', '--convert-to', format, '--outdir', out, html], {
        timeout: 180000,
        stdio: 'ignore',
      });
      const ext = format.split(':')[0];
      execFileSync('mv', [join(out, `用户和组.${ext}`), join(filesDir, `${name}.${ext}`)]);
    }
    dataDir = tempDir('rich');
    server = await startServe(dataDir, { env: { LOREWELL_DIALOG_ANSWERS: JSON.stringify([[docx(), doc()]]) } });
    browser = await launchBrowser();
    ({ page, problems } = await openPage(browser.context, server.url));
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    for (const dir of [dataDir, filesDir]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('a .docx and a .doc made by LibreOffice arrive with headings, lists and a table as Markdown', async () => {
    await page.keyboard.press('Control+n');
    await page.getByText('导入文件').click();
    await page.getByText('导入 Word', { exact: true }).click();
    await page.getByText('成功导入 2 个 Word 文件').waitFor({ timeout: 180000 });
    for (const title of ['用户和组', '旧格式']) {
      const { items } = await call(page, 'listNotes', { keyword: title, page: 1, page_size: 20 });
      const note = items.find((n) => n.title === title);
      assert.ok(note, title);
      assert.doesNotMatch(note.content, HTML_BLOCK, `${title}: ${note.content}`);
      assert.match(note.content, /^# 用户和组$/m, title);
      assert.match(note.content, /^## 常用命令$/m, title);
      assert.match(note.content, /^- adduser 新建用户$/m, title);
      assert.match(note.content, /^\| *命令 *\| *用途 *\|$/m, title);
      await openNote(page, note.id);
      const body = editorOf(page, note.id);
      assert.equal(await body.locator('h1').innerText(), '用户和组');
      assert.equal(await body.locator('li').count(), 2);
      assert.equal(await body.locator('table td').count(), 2);
    }
  });

  it('each built-in template makes a note of formatted text, with no source block', async () => {
    const templates = await call(page, 'listTemplates');
    assert.ok(templates.length >= 4);
    for (const t of templates) {
      // Seeded as the Markdown the note then holds.
      assert.doesNotMatch(t.content, HTML_BLOCK, t.name);
      // The tray's 新建笔记 opens the dialog wherever the focus is.
      await page.evaluate(() => window.__lorewellPage.bridge.emit('tray:new-note', null));
      const dialog = page.locator('[data-create-note-modal]');
      const card = dialog.locator(`[data-template-id="${t.id}"]`);
      // In the full browser run a click on the segment has now and then not switched it (cause not
      // found; never seen alone): the click is repeated until the cards show.
      for (let tries = 0; ; tries++) {
        await dialog.getByText('从模板', { exact: true }).click();
        try {
          await card.waitFor({ timeout: tries < 4 ? 15000 : 120000 });
          break;
        } catch (e) {
          if (tries >= 4) throw e;
        }
      }
      await card.click();
      await page.getByText('从模板创建成功').first().waitFor();
      // The next opening is a new dialog, not this one closing.
      await dialog.waitFor({ state: 'detached' });
      const { items } = await call(page, 'listNotes', { keyword: t.name, page: 1, page_size: 50 });
      const note = items.filter((n) => n.title === t.name).sort((a, b) => b.id - a.id)[0];
      assert.ok(note, t.name);
      assert.doesNotMatch(note.content, HTML_BLOCK, t.name);
      await openNote(page, note.id);
      await editorOf(page, note.id).waitFor();
      assert.equal(await page.locator(`[data-note-editor="${note.id}"] pre[data-md-source]`).count(), 0, t.name);
    }
  });

  it('imported Markdown files that link to each other show backlinks and graph edges at once', async () => {
    const vault = join(filesDir, 'vault');
    mkdirSync(vault);
    writeFileSync(join(vault, '首页.md'), '# 首页\n\n从这里去 [[安装]] 和 [[配置]]。\n');
    writeFileSync(join(vault, '安装.md'), '# 安装\n\n装好后看 [[配置]]；字面的 [[ 不算。\n');
    writeFileSync(join(vault, '配置.md'), '# 配置\n\n回到 [[首页]]。\n');
    const paths = ['首页.md', '安装.md', '配置.md'].map((f) => join(vault, f));
    const before = (await call(page, 'getGraphData')).edges.length;
    const result = await call(page, 'importSelectedFiles', paths, null);
    assert.equal(result.imported, 3);
    const graph = await call(page, 'getGraphData');
    assert.equal(graph.edges.length - before, 4);
    const id = (title) => graph.nodes.filter((n) => n.title === title).sort((a, b) => b.id - a.id)[0].id;
    await openNote(page, id('配置'));
    const backlinks = page.locator('[data-backlinks] [data-backlink]');
    await backlinks.first().waitFor();
    assert.deepEqual((await backlinks.evaluateAll((els) => els.map((e) => Number(e.dataset.backlink)))).sort(), [id('首页'), id('安装')].sort());
    assert.deepEqual(problems, []);
  });
});
