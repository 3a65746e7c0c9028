// The library's pages in a real browser against the real back end in serve mode: the dashboard,
// the notes list, search, tags, the trash and the graph, driven by clicks and typing. Notes are
// set up through the page's own command bindings; everything checked is what the page shows.

import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { callBinding, openSession, tempDir } from './harness.mjs';

/** Runs a binding of the page's command module; throws with the error text. */
async function call(page, name, ...args) {
  const r = await callBinding(page, name, ...args);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.value;
}

const note = (page, title, content = '', folder_id = null) => call(page, 'createNote', { title, content, folder_id });

/** A served library of its own with a page open on it. */
function library() {
  const ctx = {};
  before(async () => {
    Object.assign(ctx, await openSession('pages'));
    await ctx.page.setViewportSize({ width: 1200, height: 800 });
  });
  after(() => ctx.close?.());
  return ctx;
}

const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);
/** Shows the route afresh: by way of another page, so that it mounts and loads again. */
async function reopen(page, route, via = '#/about') {
  await go(page, via);
  await page.locator('[data-page="AboutPage"]').waitFor();
  await go(page, route);
}
const hash = (page) => page.evaluate(() => window.location.hash);
const rowKeys = (page) => page.locator('.ant-table-tbody tr[data-row-key]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-row-key')));
const toast = (page, text) => page.locator('.ant-message-notice', { hasText: text }).waitFor();

describe('dashboard', () => {
  const lib = library();

  it('counts the notes just written and lists them', async () => {
    const { page } = lib;
    const folder = await call(page, 'createFolder', '工作');
    await note(page, '第一篇', '<p>hello world</p>', folder.id);
    await note(page, '第二篇', '两个字');
    const pinned = await note(page, '置顶的一篇', '');
    await call(page, 'togglePin', pinned.id);
    await reopen(page, '#/');
    await page.locator('[data-page="DashboardPage"]').getByText('置顶笔记').waitFor();
    const value = (key) => page.locator(`[data-counter="${key}"] .ant-statistic-content-value`).innerText();
    assert.equal(await value('notes'), '3');
    assert.equal(await value('folders'), '1');
    assert.equal(await value('today'), '3');
    // Characters of the stored content without blanks, tags included: 17 + 3.
    assert.equal(await value('words'), '20');
    const recent = page.locator('.ant-card', { hasText: '最近编辑' });
    assert.ok(await recent.getByText('第一篇').isVisible());
    assert.ok(await recent.getByText('hello world').isVisible());
    assert.equal(await recent.getByText('置顶的一篇').count(), 0);
    assert.ok(await page.locator('.ant-card', { hasText: '置顶笔记' }).getByText('置顶的一篇').isVisible());
    assert.ok(await page.getByText('近两周写作趋势').isVisible());

    await page.getByPlaceholder('搜索笔记...').fill('  第一  ');
    await page.getByPlaceholder('搜索笔记...').press('Enter');
    await page.locator('[data-page="SearchPage"]').waitFor();
    assert.equal(await hash(page), `#/search?q=${encodeURIComponent('第一')}`);
    assert.deepEqual(lib.problems, []);
  });
});

describe('notes list', () => {
  const lib = library();
  let folder;

  before(async () => {
    const { page } = lib;
    folder = await call(page, 'createFolder', '项目');
    // Oldest first, so that the list (newest first) shows the last ones at the top.
    for (let i = 1; i <= 25; i++) await note(page, `alpha ${String(i).padStart(2, '0')}`, '', folder.id);
    for (let i = 1; i <= 20; i++) await note(page, `beta ${String(i).padStart(2, '0')}`);
  });

  it('pages through the back end and filters by folder and keyword', async () => {
    const { page } = lib;
    await go(page, '#/notes');
    await page.getByText('共 45 篇').waitFor();
    assert.equal((await rowKeys(page)).length, 20);
    await page.locator('.ant-pagination-item-3').click();
    await page.waitForFunction(() => document.querySelectorAll('.ant-table-tbody tr[data-row-key]').length === 5);
    assert.deepEqual(await page.locator('.ant-table-tbody tr td:first-child').allInnerTexts(), [
      'alpha 05',
      'alpha 04',
      'alpha 03',
      'alpha 02',
      'alpha 01',
    ]);

    // The folder's name in the "目录" column leads to the folder's list.
    await page.locator('.ant-table-tbody a', { hasText: '项目' }).first().click();
    await page.getByText('共 25 篇').waitFor();
    assert.equal(await hash(page), `#/notes?folder=${folder.id}`);

    await page.getByPlaceholder('搜索笔记标题...').fill('alpha 1');
    await page.getByPlaceholder('搜索笔记标题...').press('Enter');
    await page.getByText('共 10 篇').waitFor();

    await page.locator('[title="卡片"]').click();
    await page.locator('[data-note-id]').first().waitFor();
    assert.equal(await page.locator('.ant-card[data-note-id]').count(), 10);
    await page.locator('[title="时间线"]').click();
    await page.getByText('今天').waitFor();
    await page.locator('[title="列表"]').click();
    await page.getByText('共 10 篇').waitFor();
  });

  it('moves to the trash only the notes of a filtered view', async () => {
    const { page } = lib;
    await reopen(page, `#/notes?folder=${folder.id}`);
    await page.getByText('共 25 篇').waitFor();
    await page.getByRole('button', { name: '全部移到回收站' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('将文件夹「项目」中的 25 篇笔记移到回收站').waitFor();
    await dialog.getByRole('button', { name: '确认移入回收站' }).click();
    await toast(page, '已将 25 篇笔记移到回收站');
    const live = await call(page, 'listNotes', { page: 1, page_size: 100 });
    assert.equal(live.total, 20);
    assert.ok(live.items.every((n) => n.title.startsWith('beta')));
    assert.equal((await call(page, 'listTrash', 1, 20)).total, 25);
    assert.deepEqual(lib.problems, []);
  });
});

describe('search', () => {
  const lib = library();
  let english;
  let chinese;

  before(async () => {
    const { page } = lib;
    english = await note(page, 'Harbour notes', 'The old lighthouse stands on the cliff.');
    chinese = await note(page, '海边', '远处的灯塔在夜里闪烁着光芒');
    await note(page, 'unrelated', 'nothing here');
  });

  it('finds an English word and a Chinese fragment and opens a hit', async () => {
    const { page } = lib;
    await go(page, '#/search');
    const box = page.getByPlaceholder('输入搜索关键词...');
    await box.fill('lighthouse');
    await page.getByText('找到 1 条结果').waitFor();
    const hit = page.locator(`[data-note-id="${english.id}"]`);
    assert.equal(await hit.locator('mark').first().innerText(), 'lighthouse');

    await box.fill('灯塔');
    await page.locator(`[data-note-id="${chinese.id}"]`).waitFor();
    assert.equal(await page.locator('[data-note-id]').count(), 1);
    assert.equal(await page.locator(`[data-note-id="${chinese.id}"] mark`).first().innerText(), '灯塔');

    await box.fill('qxzvqxzv');
    await page.getByText('未找到与 "qxzvqxzv" 相关的笔记').waitFor();

    await box.fill('灯塔');
    await page.locator(`[data-note-id="${chinese.id}"]`).click();
    await page.locator('[data-page="NoteEditorPage"]').waitFor();
    assert.equal(await hash(page), `#/notes/${chinese.id}`);
    assert.deepEqual(lib.problems, []);
  });
});

describe('tags', () => {
  const lib = library();

  it('creates, lists, renames and deletes a tag', async () => {
    const { page } = lib;
    const tagged = await note(page, '带标签的笔记', '<p>正文</p>');
    await go(page, '#/tags');
    await page.getByText('还没有标签').waitFor();
    await page.getByRole('button', { name: '新建标签' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByPlaceholder('输入标签名称').fill('读书');
    await dialog.getByPlaceholder('输入标签名称').press('Enter');
    await toast(page, '创建成功');
    const [tag] = await call(page, 'listTags');
    assert.equal(tag.color, '#1677ff');
    await call(page, 'addTagToNote', tagged.id, tag.id);
    await reopen(page, '#/tags');

    await page.locator(`[data-tag-id="${tag.id}"]`).click();
    const card = page.getByTestId('tag-notes');
    await card.getByText('带标签的笔记').waitFor();
    await card.getByRole('button', { name: '重命名' }).click();
    await dialog.getByPlaceholder('输入标签名称').fill('读书笔记');
    await dialog.getByRole('button', { name: /确\s?定/ }).click();
    await toast(page, '重命名成功');
    await page.locator(`[data-tag-id="${tag.id}"]`, { hasText: '读书笔记' }).waitFor();
    await card.getByText('标签「读书笔记」下的笔记').waitFor();

    await card.getByRole('button', { name: '删除' }).click();
    await page.getByText('删除标签不会删除关联的笔记').waitFor();
    await page.locator('.ant-popconfirm').getByRole('button', { name: /确\s?定/ }).click();
    await toast(page, '删除成功');
    await page.getByText('还没有标签').waitFor();
    assert.equal(await card.count(), 0);
    assert.equal((await call(page, 'getNote', tagged.id)).title, '带标签的笔记');
    assert.deepEqual(lib.problems, []);
  });
});

describe('trash', () => {
  const lib = library();

  it('trashes, restores and deletes a note for good', async () => {
    const { page } = lib;
    const a = await note(page, '要删除的笔记');
    const b = await note(page, '留着的笔记');
    await go(page, '#/notes');
    const row = page.locator(`tr[data-row-key="${a.id}"]`);
    await row.getByRole('button', { name: '删除' }).click();
    await page.locator('.ant-popconfirm').getByRole('button', { name: /确\s?定/ }).click();
    await toast(page, '删除成功');
    await page.getByText('共 1 篇').waitFor();

    await go(page, '#/trash');
    const trashed = page.locator(`tr[data-row-key="${a.id}"]`);
    await trashed.waitFor();
    assert.equal(await trashed.locator('td').nth(1).innerText(), '刚刚');
    await trashed.getByRole('button', { name: '恢复' }).click();
    await toast(page, '恢复成功');
    await page.getByText('回收站为空').waitFor();
    assert.equal((await call(page, 'listNotes', {})).total, 2);

    await call(page, 'deleteNote', a.id);
    await call(page, 'deleteNote', b.id);
    await reopen(page, '#/trash');
    await page.getByText('共 2 篇').waitFor();
    await page.locator(`tr[data-row-key="${a.id}"]`).getByRole('button', { name: '永久删除' }).click();
    await page.getByText('此操作不可恢复').waitFor();
    await page.locator('.ant-popconfirm').getByRole('button', { name: /确\s?定/ }).click();
    await toast(page, '已永久删除');
    await page.getByText('共 1 篇').waitFor();
    const gone = await page.evaluate(async (id) => {
      try {
        await window.__lorewellPage.commands.getNote(id);
        return false;
      } catch {
        return true;
      }
    }, a.id);
    assert.ok(gone);

    await page.getByRole('button', { name: '清空回收站' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '确认清空' }).click();
    await toast(page, '已清空 1 篇笔记');
    await page.getByText('回收站为空').waitFor();
    assert.deepEqual(lib.problems, []);
  });
});

describe('graph', () => {
  const lib = library();

  it('draws the notes and their links and opens a note on a double click', async () => {
    const { page } = lib;
    const hub = await note(page, '中心笔记');
    const spokes = [];
    for (const title of ['一', '二', '三', '四']) spokes.push(await note(page, `链接笔记${title}`));
    await call(page, 'syncNoteLinks', hub.id, spokes.map((s) => s.id));
    await go(page, '#/graph');
    await page.getByText('5 个节点 / 4 条连线').waitFor();
    await page.locator('[data-testid="graph-canvas"][data-drawn="true"]').waitFor();
    const at = await page.evaluate((id) => {
      const el = document.querySelector('[data-testid="graph-canvas"]');
      const graph = el.lorewellGraph;
      const [x, y] = graph.getClientByCanvas(graph.getElementPosition(String(id)));
      return { x, y };
    }, hub.id);
    await page.mouse.dblclick(at.x, at.y);
    await page.locator('[data-page="NoteEditorPage"]').waitFor();
    assert.equal(await hash(page), `#/notes/${hub.id}`);
    assert.deepEqual(lib.problems, []);
  });
});

describe('views that follow changes made elsewhere', () => {
  const lib = library();
  const tree = (page) => page.locator('[data-folder-section]');

  async function createInTree(page, name) {
    await tree(page).getByRole('button', { name: '新建文件夹' }).click();
    const input = tree(page).getByPlaceholder('文件夹名称');
    await input.fill(name);
    await input.press('Enter');
    await tree(page).locator('[data-folder-id]', { hasText: name }).waitFor();
  }

  it('lists a folder made in the tree in the open editor\'s folder picker', async () => {
    const { page } = lib;
    const n = await note(page, '待归档');
    await go(page, `#/notes/${n.id}`);
    await page.locator('[data-page="NoteEditorPage"] [data-meta="folder"]').waitFor();
    for (const name of ['甲文件夹', '乙文件夹', '丙文件夹']) await createInTree(page, name);
    await page.locator('[data-meta="folder"]').click();
    const options = page.locator('.ant-select-dropdown .ant-select-item-option');
    await options.first().waitFor();
    const names = await options.allInnerTexts();
    for (const name of ['甲文件夹', '乙文件夹', '丙文件夹']) assert.ok(names.some((t) => t.includes(name)), `${name} in ${names}`);
    await page.keyboard.press('Escape');
    assert.deepEqual(lib.problems, []);
  });

  it('shows a folder renamed in the tree in the notes list\'s 目录 column', async () => {
    const { page } = lib;
    const folder = await call(page, 'createFolder', '旧名字');
    await note(page, '放在文件夹里', '', folder.id);
    await reopen(page, '#/notes');
    const cell = page.locator('.ant-table-tbody a', { hasText: '旧名字' });
    await cell.first().waitFor();
    await tree(page).locator('[data-folder-id]', { hasText: '旧名字' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: '重命名' }).click();
    const input = tree(page).locator('input');
    await input.fill('新名字');
    await input.press('Enter');
    await page.locator('.ant-table-tbody a', { hasText: '新名字' }).first().waitFor();
    assert.equal(await cell.count(), 0);
    assert.deepEqual(lib.problems, []);
  });

  it('counts imported notes on the dashboard that is shown', async () => {
    const { page } = lib;
    await reopen(page, '#/');
    const value = page.locator('[data-counter="notes"] .ant-statistic-content-value');
    await page.locator('[data-page="DashboardPage"]').getByText('近两周写作趋势').waitFor();
    const shown = Number(await value.innerText());
    const dir = tempDir('import-views');
    try {
      mkdirSync(dir, { recursive: true });
      const files = Array.from({ length: 50 }, (_, i) => {
        const file = join(dir, `导入-${i}.md`);
        writeFileSync(file, `# 导入 ${i}\n\n正文\n`);
        return file;
      });
      const result = await call(page, 'importSelectedFiles', files, null);
      assert.equal(result.imported, 50);
      await page.waitForFunction(
        (n) => document.querySelector('[data-counter="notes"] .ant-statistic-content-value')?.textContent === String(n),
        shown + 50,
      );
      assert.equal(await hash(page), '#/');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    assert.deepEqual(lib.problems, []);
  });
});
