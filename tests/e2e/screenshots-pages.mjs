// Writes the dashboard, notes list, search, tags, trash and graph pages in each of the four
// themes to build/screens/<page>-<theme>.png, over a small library made for the purpose. Not a
// test: it asserts nothing; people look at the pictures.
//   LOREWELL_BIN=build/asan/lorewell node tests/e2e/screenshots-pages.mjs

import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, openPage, startServe, tempDir } from './harness.mjs';

const out = resolve(import.meta.dirname, '../../build/screens');
const themes = [
  { key: 'light-glass', settings: { lightTheme: 'light-glass', darkTheme: 'dark-starry', themeCategory: 'light' } },
  { key: 'light-warm', settings: { lightTheme: 'light-warm', darkTheme: 'dark-starry', themeCategory: 'light' } },
  { key: 'dark-starry', settings: { lightTheme: 'light-glass', darkTheme: 'dark-starry', themeCategory: 'dark' } },
  { key: 'dark-mocha', settings: { lightTheme: 'light-glass', darkTheme: 'dark-mocha', themeCategory: 'dark' } },
];

/** Notes, a folder, tags, links and a trashed note, written through the page's bindings. */
async function fillLibrary(page) {
  await page.evaluate(async () => {
    const c = window.__lorewellPage.commands;
    const folder = await c.createFolder('读书笔记');
    const ids = [];
    const titles = ['三体读后感', '项目周报 第十二周', '灯塔与航海史', 'Rust 所有权笔记', '旅行计划：京都', '每周回顾', '会议纪要 2024-05-09', '一个很长很长很长的标题用来看截断的效果是否正确'];
    for (const [i, title] of titles.entries()) {
      const n = await c.createNote({ title, content: `<p>${title}的正文，远处的灯塔 lighthouse 在夜里闪烁。</p>`.repeat(i + 1), folder_id: i % 2 ? folder.id : null });
      ids.push(n.id);
    }
    await c.togglePin(ids[1]);
    const d = new Date();
    const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    const daily = await c.getOrCreateDaily(today);
    await c.updateNote(daily.id, { title: daily.title, content: '今天写了很多字。' });
    await c.syncNoteLinks(ids[0], [ids[2], ids[3], ids[4], ids[5]]);
    await c.syncNoteLinks(ids[2], [ids[3], daily.id]);
    for (const [name, color] of [['科幻', '#722ed1'], ['工作', '#fa541c'], ['学习', '#52c41a'], ['旅行', '#13c2c2']]) {
      const tag = await c.createTag(name, color);
      await c.addTagToNote(ids[0], tag.id);
    }
    const gone = await c.createNote({ title: '已删除的草稿', content: '草稿', folder_id: null });
    await c.deleteNote(gone.id);
  });
}

const pages = [
  { name: 'dashboard', hash: '#/', ready: '[data-page="DashboardPage"] .ant-statistic' },
  { name: 'notes', hash: '#/notes', ready: '.ant-table-tbody tr[data-row-key]' },
  { name: 'notes-card', hash: '#/notes', ready: '.ant-table-tbody tr[data-row-key]', then: (p) => p.locator('[title="卡片"]').click() },
  { name: 'notes-timeline', hash: '#/notes', ready: '.ant-table-tbody tr[data-row-key]', then: (p) => p.locator('[title="时间线"]').click() },
  { name: 'search', hash: `#/search?q=${encodeURIComponent('灯塔')}`, ready: '[data-page="SearchPage"] mark' },
  { name: 'tags', hash: '#/tags', ready: '[data-tag-id]', then: (p) => p.locator('[data-tag-id]').first().click() },
  { name: 'trash', hash: '#/trash', ready: '.ant-table-tbody tr[data-row-key]' },
  { name: 'graph', hash: '#/graph', ready: '[data-testid="graph-canvas"][data-drawn="true"]' },
];

mkdirSync(out, { recursive: true });
const browser = await launchBrowser();
try {
  for (const theme of themes) {
    const dataDir = tempDir(`screens-${theme.key}`);
    writeFileSync(join(dataDir, 'settings.json'), JSON.stringify({ ...theme.settings, alwaysOnTop: false }));
    const server = await startServe(dataDir);
    try {
      const { page } = await openPage(browser.context, server.url);
      await page.setViewportSize({ width: 1200, height: 800 });
      await fillLibrary(page);
      for (const shot of pages) {
        await page.evaluate(() => (window.location.hash = '#/about'));
        await page.locator('[data-page="AboutPage"]').waitFor();
        await page.evaluate((h) => (window.location.hash = h), shot.hash);
        await page.locator(shot.ready).first().waitFor({ timeout: 60000 });
        if (shot.then) await shot.then(page);
        await page.waitForTimeout(1200);
        await page.screenshot({ path: join(out, `${shot.name}-${theme.key}.png`) });
      }
      await page.close();
    } finally {
      await server.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
    console.log(`screens: ${theme.key}`);
  }
} finally {
  await browser.close();
}
