// Serve mode as a person uses it in a browser tab: files chosen in the page's own chooser (no
// scripted answers), an address that matches no page, and a back end that went away.

import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, launchBrowser, openPage, runServe, startServe, tempDir } from './harness.mjs';

const toast = (page, text) => page.locator('.ant-message-notice').filter({ hasText: text }).first().waitFor();
const noteTitles = async (page) => (await call(page, 'listNotes', { page: 1, page_size: 100 })).items.map((n) => n.title).sort();
const chooser = (page) => page.locator('.ant-modal').filter({ has: page.getByRole('listbox', { name: '文件列表' }) });
/** The new-note dialog's Markdown import, which opens a file chooser. */
async function importMarkdown(page) {
  await page.getByTitle('新建笔记 (Ctrl+N)').click();
  await page.getByText('导入文件', { exact: true }).click();
  await page.getByText('导入 Markdown', { exact: true }).click();
}
const row = (dialog, name) => dialog.getByRole('option').filter({ hasText: name });

describe('the file chooser of serve mode', () => {
  let dataDir;
  let home;
  let server;
  let browser;
  let page;

  before(async () => {
    dataDir = tempDir('chooser-data');
    home = tempDir('chooser-home');
    mkdirSync(join(home, 'md'));
    mkdirSync(join(home, 'out'));
    mkdirSync(join(home, '.secret'));
    writeFileSync(join(home, 'md', '甲.md'), '# 甲\n\n第一篇');
    writeFileSync(join(home, 'md', '乙.markdown'), '第二篇');
    writeFileSync(join(home, 'md', '丙.txt'), '不是 Markdown');
    // No scripted answers: every dialog is the page's chooser, starting in this home folder.
    server = await startServe(dataDir, { env: { HOME: home } });
    browser = await launchBrowser();
    ({ page } = await openPage(browser.context, server.url));
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    for (const dir of [dataDir, home]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('imports Markdown files chosen with the keyboard and exports the notes to a chosen folder', async () => {
    await importMarkdown(page);

    const open = chooser(page);
    await open.waitFor();
    assert.equal(await open.getByLabel('位置').inputValue(), home);
    // Folders first; hidden ones only on request.
    await row(open, 'md').waitFor();
    assert.equal(await row(open, '.secret').count(), 0);
    await page.keyboard.press('Control+h');
    await row(open, '.secret').waitFor();
    await page.keyboard.press('Control+h');
    await row(open, '.secret').waitFor({ state: 'detached' });

    // Into "md" by the keyboard, then both Markdown files; the text file is not offered.
    const list = open.getByRole('listbox', { name: '文件列表' });
    await list.focus();
    await page.keyboard.press('Home');
    while ((await list.locator('[data-focused]').textContent()).indexOf('md') < 0) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await row(open, '甲.md').waitFor();
    assert.equal(await open.getByLabel('位置').inputValue(), join(home, 'md'));
    assert.equal(await row(open, '丙.txt').count(), 0);
    assert.match(await row(open, '甲.md').textContent(), /\d+ B/);
    await page.keyboard.press('Home');
    await page.keyboard.press(' ');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press(' ');
    await open.getByRole('button', { name: /^打\s*开$/ }).click();
    await toast(page, '成功导入 2 篇');
    assert.deepEqual(await noteTitles(page), ['乙', '甲']);

    // Export: the folder chooser starts where the last choice was made.
    await page.evaluate(() => (window.location.hash = '#/settings'));
    await page.locator('[data-settings-card="export"]').getByRole('button', { name: '选择导出目录' }).click();
    const folder = chooser(page);
    await folder.waitFor();
    assert.equal(await folder.getByLabel('位置').inputValue(), join(home, 'md'));
    await folder.getByRole('button', { name: '上一级' }).click();
    await row(folder, 'out').click();
    await folder.getByRole('button', { name: '选择文件夹' }).click();
    await toast(page, `成功导出 2 篇笔记到 ${join(home, 'out')}`);
    assert.equal(readdirSync(join(home, 'out'), { recursive: true }).filter((f) => String(f).endsWith('.md')).length, 2);
  });

  it('answers a cancelled chooser as a cancelled dialog', async () => {
    await importMarkdown(page);
    const open = chooser(page);
    await open.waitFor();
    await page.keyboard.press('Escape');
    await open.waitFor({ state: 'detached' });
    // The dialog it was opened from is still there, with nothing imported.
    assert.deepEqual(await noteTitles(page), ['乙', '甲']);
  });

  it('lists a folder of 200,000 files, drawing only the rows in view', async () => {
    const big = join(home, 'big');
    mkdirSync(big);
    const name = (i) => `f${String(i).padStart(6, '0')}.md`;
    for (let i = 0; i < 200_000; i++) writeFileSync(join(big, name(i)), '');
    try {
      // The new-note dialog the cancelled chooser came from goes first.
      await page.keyboard.press('Escape');
      await page.locator('.ant-modal:visible').waitFor({ state: 'detached' });
      await importMarkdown(page);
      const open = chooser(page);
      await open.waitFor();
      await open.getByLabel('位置').fill(big);
      await open.getByLabel('位置').press('Enter');
      await row(open, name(0)).waitFor({ timeout: 120_000 });
      const list = open.getByRole('listbox', { name: '文件列表' });
      await list.focus();
      await page.keyboard.press('End');
      await row(open, name(199_999)).waitFor();
      assert.equal(await list.locator('[data-focused]').textContent().then((t) => t.includes(name(199_999))), true);
      assert.ok((await open.getByRole('option').count()) < 100, 'rows out of view are not drawn');
      // Typing into the filter narrows the rows to the names that hold it, wherever they were.
      const filter = open.getByLabel('筛选');
      await filter.fill('F00012');
      await row(open, name(129)).waitFor();
      assert.equal(await open.getByRole('option').count(), 10);
      await filter.fill('nothing-like-it');
      await open.getByRole('option').first().waitFor({ state: 'detached' });
      await filter.press('Enter');
      await filter.fill('');
      await row(open, name(0)).waitFor();
      await page.keyboard.press('Escape');
      await open.waitFor({ state: 'detached' });
    } finally {
      rmSync(big, { recursive: true, force: true });
    }
  });
});

describe('a second launch', () => {
  it('that cannot reach the instance holding its data folder says so and fails', async () => {
    const dataDir = tempDir('held-data');
    const server = await startServe(dataDir);
    try {
      // Another runtime folder: no socket to hand the launch to, and the folder is held.
      const second = await runServe(dataDir, tempDir('other-run'));
      assert.equal(second.code, 1, second.stdout + second.stderr);
      assert.match(second.stderr, /只能运行一个实例/);
      // The running one goes on.
      process.kill(server.pid, 0);
    } finally {
      await server.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});

describe('no dead end', () => {
  it('shows "页面不存在" inside the frame, whose link goes home, and a banner once the back end is gone', async () => {
    const dataDir = tempDir('dead-end');
    const server = await startServe(dataDir);
    const browser = await launchBrowser();
    try {
      const { page } = await openPage(browser.context, server.url);
      await page.evaluate(() => (window.location.hash = '#/nope'));
      await page.getByText('页面不存在').waitFor();
      // Inside the frame: the sidebar is still there. In a browser tab the window buttons are not.
      await page.getByTitle('新建笔记 (Ctrl+N)').waitFor();
      assert.equal(await page.getByTitle('最小化').count(), 0);
      assert.equal(await page.getByText('Unexpected Application Error').count(), 0);
      await page.getByRole('button', { name: '返回首页' }).click();
      await page.locator('[data-page="DashboardPage"]').waitFor();

      await server.stop();
      // The banner, not a notice of a call that was under way when the back end went.
      const banner = page.locator('[data-connection-banner]');
      await banner.filter({ hasText: '与后端的连接已断开' }).waitFor();
      // The probe finds nothing listening: the banner says how to get a fresh address.
      await banner.filter({ hasText: 'lorewell --serve' }).waitFor();
    } finally {
      await browser.close();
      await server.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
