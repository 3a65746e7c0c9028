// The frame in a real browser against the real back end: themes kept across a restart, the
// new-note dialog, note tabs, the folder tree, the command palette, the reminder dialog and the
// window buttons, each driven by clicks and keys as a user would.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { call, launchBrowser, openPage, openSession, startServe, tempDir } from './harness.mjs';

/** Runs a binding of the page's command module, for set-up and for reading back what happened. */
const hash = (page) => page.evaluate(() => window.location.hash);

async function waitForHash(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(window.location.hash), pattern.source);
  return hash(page);
}

/** Waits until `read` gives a value that `ok` accepts, and returns it. */
async function eventually(read, ok, { timeoutMs = 60000 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (ok(value) || Date.now() > end) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
}

function localTime(date) {
  const p = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())} ${p(date.getHours())}:${p(date.getMinutes())}:${p(date.getSeconds())}`;
}

describe('themes', () => {
  it('each theme chosen in the menu is kept after a restart', async () => {
    const dataDir = tempDir('themes');
    const browser = await launchBrowser();
    let server = await startServe(dataDir);
    try {
      let { page } = await openPage(browser.context, server.url);
      for (const [label, key, category] of [
        ['摩卡棕夜', 'dark-mocha', 'dark'],
        ['暖木书房', 'light-warm', 'light'],
        ['星空沉浸', 'dark-starry', 'dark'],
        ['柔光毛玻璃', 'light-glass', 'light'],
      ]) {
        await page.getByRole('button', { name: '切换主题' }).click();
        await page.getByRole('menuitem', { name: label }).click();
        await page.waitForFunction((k) => document.documentElement.dataset.theme === k, key);
        await page.evaluate(() => window.__lorewellPage.settingsWritten());
        await page.close();
        await server.stop();
        server = await startServe(dataDir);
        let problems;
        ({ page, problems } = await openPage(browser.context, server.url));
        const shown = await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.themeCategory]);
        assert.deepEqual(shown, [key, category]);
        assert.equal(await page.locator('canvas[data-starry-background]').count(), key === 'dark-starry' ? 1 : 0);
        assert.deepEqual(problems, []);
      }
    } finally {
      await browser.close();
      await server.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});

describe('the frame against serve mode', () => {
  let session;
  let page;
  let problems;

  before(async () => {
    session = await openSession('frame');
    ({ page, problems } = session);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  after(() => session?.close());

  it('creates a note from the dialog and lands in its editor route', async () => {
    await page.getByRole('button', { name: '新建笔记' }).first().click();
    const title = page.getByPlaceholder('输入笔记标题');
    await title.fill('对话框里写的笔记');
    await page.getByPlaceholder('输入笔记内容（可选）').fill('第一行\n第二行');
    await title.press('Enter');
    const to = await waitForHash(page, /^#\/notes\/\d+$/);
    const note = await call(page, 'getNote', Number(to.split('/').pop()));
    assert.equal(note.title, '对话框里写的笔记');
    assert.equal(note.content, '第一行\n第二行');
    await page.getByText('创建成功').waitFor();
    await page.getByPlaceholder('输入笔记标题').waitFor({ state: 'detached' });
  });

  it('opens three notes as tabs and closes the others and those to the right', async () => {
    const ids = [];
    for (const title of ['标签页一', '标签页二', '标签页三']) ids.push((await call(page, 'createNote', { title, content: '', folder_id: null })).id);
    // The store opens the tabs, after the earlier tests' note editors left theirs behind.
    await page.evaluate((ids) => {
      const { openTab, closeAllTabs } = window.__lorewellPage.useTabStore.getState();
      closeAllTabs();
      ids.forEach((id, i) => openTab({ id, title: ['标签页一', '标签页二', '标签页三'][i], sourceFileType: null }));
    }, ids);
    const tabs = page.locator('[data-note-tab-bar] [role="tab"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-note-tab-bar] [role="tab"]').length === 3);
    await tabs.nth(0).click();
    assert.equal(await waitForHash(page, new RegExp(`^#/notes/${ids[0]}$`)), `#/notes/${ids[0]}`);

    await tabs.nth(1).click({ button: 'right' });
    await page.getByRole('menuitem', { name: '关闭右侧' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-note-tab-bar] [role="tab"]').length === 2);
    const titles = () => tabs.evaluateAll((els) => els.map((e) => e.getAttribute('title')));
    assert.deepEqual(await titles(), ['标签页一', '标签页二']);

    await tabs.nth(1).click({ button: 'right' });
    await page.getByRole('menuitem', { name: '关闭其他' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-note-tab-bar] [role="tab"]').length === 1);
    assert.deepEqual(await titles(), ['标签页二']);
    // Neither choice changes the page shown.
    assert.equal(await hash(page), `#/notes/${ids[0]}`);

    await tabs.nth(0).locator('button[aria-label="关闭"]').click();
    await page.waitForFunction(() => document.querySelector('[data-note-tab-bar]') === null);
  });

  it('creates, renames, moves and deletes folders in the tree', async () => {
    const tree = () => call(page, 'listFolders');
    const area = page.locator('[data-folder-section]');
    const create = async (name) => {
      await area.getByRole('button', { name: '新建文件夹' }).click();
      const input = area.getByPlaceholder('文件夹名称');
      await input.fill(name);
      await input.press('Enter');
      await area.locator('[data-folder-id]', { hasText: name }).waitFor();
    };
    await create('收件箱');
    await create('归档');
    assert.deepEqual((await tree()).map((f) => f.name).sort(), ['归档', '收件箱']);

    await area.locator('[data-folder-id]', { hasText: '收件箱' }).dblclick();
    const rename = area.locator('input');
    await rename.fill('待整理');
    await rename.press('Enter');
    await area.locator('[data-folder-id]', { hasText: '待整理' }).waitFor();

    const dragged = area.locator('[data-folder-id]', { hasText: '待整理' });
    const target = area.locator('[data-folder-id]', { hasText: '归档' });
    // The tree nests a folder when the pointer, over the target, moves right by an indent.
    const from = await dragged.boundingBox();
    const to = await target.boundingBox();
    await page.mouse.move(from.x + 10, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + 10, to.y + to.height / 2, { steps: 5 });
    await page.mouse.move(to.x + 60, to.y + to.height / 2, { steps: 5 });
    await page.mouse.up();
    const [top] = await eventually(tree, (t) => t.length === 1);
    assert.equal(top.name, '归档');
    assert.deepEqual(top.children.map((f) => f.name), ['待整理']);

    // A folder that still holds a subfolder is refused and the dialog stays.
    await target.click({ button: 'right' });
    await page.getByRole('menuitem', { name: '删除' }).click();
    const dialog = page.locator('.ant-modal-confirm');
    await dialog.locator('.ant-modal-confirm-title', { hasText: '删除文件夹"归档"' }).waitFor();
    await dialog.getByRole('button', { name: '删除', exact: true }).click();
    await page.getByText('该文件夹下还有子文件夹或笔记，请先清空后再删除').waitFor();
    assert.equal(await dialog.count(), 1);
    await dialog.getByRole('button', { name: '取消', exact: true }).click();

    await area.locator('[data-folder-id]', { hasText: '待整理' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: '删除' }).click();
    await page.locator('.ant-modal-confirm').getByRole('button', { name: '删除', exact: true }).click();
    await area.locator('[data-folder-id]', { hasText: '待整理' }).waitFor({ state: 'detached' });
    assert.deepEqual((await tree()).map((f) => [f.name, f.children.length]), [['归档', 0]]);
  });

  it('finds a note with the palette, by keyboard alone', async () => {
    const note = await call(page, 'createNote', { title: '北极星计划', content: '长期目标与里程碑', folder_id: null });
    await page.locator('body').click();
    await page.keyboard.press('Control+k');
    const input = page.getByPlaceholder('搜索笔记或跳转页面...');
    await input.waitFor();
    await page.keyboard.type('北极星');
    await page.locator('[data-palette-item="note"]', { hasText: '北极星计划' }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.equal(await waitForHash(page, new RegExp(`^#/notes/${note.id}$`)), `#/notes/${note.id}`);
    await input.waitFor({ state: 'detached' });
  });

  it('shows reminders that arrive together one after the other, and snoozes with the back end’s rule', async () => {
    const due = localTime(new Date(Date.now() - 120000));
    for (const title of ['交周报', '回电话'])
      await call(page, 'createTask', { title, description: null, priority: 0, important: true, due_date: due, remind_before_minutes: 0, links: [] });
    const tasks = await call(page, 'listTasks', {});
    const first = tasks.find((t) => t.title === '交周报');
    const second = tasks.find((t) => t.title === '回电话');
    // The reminder's own moment is a minute's tick away; its event goes out through the back end's bus.
    await page.evaluate(async (list) => {
      const { bridge } = window.__lorewellPage;
      await Promise.all(list.map((t) => bridge.emit('task:reminder', t)));
    }, [first, second, first]);
    const dialog = page.locator('.ant-modal-container', { hasText: '⏰ 待办提醒' });
    await dialog.getByText('交周报').waitFor();
    await dialog.getByText('还有 1 条待提醒').waitFor();
    await dialog.getByText(`截止 ${due}`).waitFor();

    const before = Date.now();
    await dialog.getByRole('button', { name: '5 分钟后', exact: true }).click();
    await page.getByText('已推迟 5 分钟 再提醒').waitFor();
    await dialog.getByText('回电话').waitFor();
    assert.equal(await dialog.getByText('还有').count(), 0);
    const moved = (await call(page, 'listTasks', {})).find((t) => t.id === first.id);
    // Overdue, so the new due moment counts from now.
    const at = new Date(moved.due_date.replace(' ', 'T')).getTime();
    assert.ok(at >= before + 4 * 60000 - 2000 && at <= Date.now() + 6 * 60000, `moved to ${moved.due_date}`);

    await dialog.getByRole('button', { name: '知道了' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal((await call(page, 'listTasks', {})).find((t) => t.id === second.id).due_date, due);
  });

  it('shows no window buttons in a browser tab, and pins the window through the shell', async () => {
    // A tab cannot be minimised, maximised or closed by its page: the buttons are not drawn.
    await page.getByRole('button', { name: '窗口置顶' }).waitFor();
    for (const title of ['最小化', '最大化', '关闭']) assert.equal(await page.getByTitle(title, { exact: true }).count(), 0, title);
    await page.getByRole('button', { name: '窗口置顶' }).click();
    await page.getByRole('button', { name: '取消置顶' }).waitFor();
    await page.getByRole('button', { name: '取消置顶' }).click();
    await page.getByRole('button', { name: '窗口置顶' }).waitFor();
    assert.deepEqual(problems, []);
  });
});

describe('the sidebar in the smallest window', () => {
  let session;
  let page;

  before(async () => {
    session = await openSession('sidebar');
    ({ page } = session);
    await page.setViewportSize({ width: 900, height: 600 });
  });

  after(() => session?.close());

  const scroller = () => page.locator('[data-folder-scroller]');

  /** Scrolls the tree with the wheel until `row` is drawn (the tree draws only the rows in view). */
  async function scrollTo(row) {
    for (let i = 0; i < 60 && (await row.count()) === 0; i++) {
      // The sidebar scrolls first and carries the tree along: aim at where the tree is now.
      const box = await scroller().boundingBox();
      await page.mouse.move(box.x + box.width / 2, Math.min(box.y + box.height / 2, 590));
      await page.mouse.wheel(0, 200);
      await page.waitForTimeout(50);
    }
    await row.waitFor();
  }

  it('shows the folder tree with room for rows and scrolls through it', async () => {
    for (let i = 1; i <= 40; i++) await call(page, 'createFolder', `文件夹 ${String(i).padStart(2, '0')}`);
    await page.locator('[data-folder-id]', { hasText: '文件夹 01' }).waitFor();
    const box = await scroller().boundingBox();
    const row = (await page.locator('[data-folder-id]', { hasText: '文件夹 01' }).boundingBox()).height;
    assert.ok(box.height >= 5 * row, `tree ${box.height} px tall for rows of ${row} px`);
    // The sidebar itself scrolls when its parts do not fit, so the tree is always reachable.
    const body = await page.locator('[data-sidebar-body]').evaluate((el) => [el.scrollHeight, el.clientHeight]);
    assert.ok(body[0] >= body[1]);
    const last = page.locator('[data-folder-id]', { hasText: '文件夹 40' });
    assert.equal(await last.count(), 0);
    await scrollTo(last);
    await last.click();
    assert.match(await hash(page), /^#\/notes\?folder=\d+$/);
  });

  it('keeps the deepest folder of a 40-level chain readable and clickable', async () => {
    let parent;
    const chain = [];
    for (let level = 1; level <= 40; level++) {
      const folder = await call(page, 'createFolder', `第${level}层`, parent);
      chain.push(folder);
      parent = folder.id;
    }
    const deepest = chain.at(-1);
    // Folders made behind the tree's back stay folded; a fresh load opens every level.
    await page.reload();
    const row = page.locator(`[data-folder-id="${deepest.id}"]`);
    await scrollTo(row);
    const name = row.locator('[title]');
    assert.equal(await name.getAttribute('title'), chain.map((f) => f.name).join(' / '));
    const width = (await name.boundingBox()).width;
    assert.ok(width >= 40, `title ${width} px wide`);
    await row.click();
    assert.equal(await waitForHash(page, /folder=/), `#/notes?folder=${deepest.id}`);
  });
});
