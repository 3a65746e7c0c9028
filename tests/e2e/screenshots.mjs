// Writes every route, and the frame's dialogs, in each of the four themes to build/screens/
// as <page>-<theme>.png, for a person to look at. Not a test: nothing is asserted.
//   node tests/e2e/screenshots.mjs            (LOREWELL_BIN picks the binary, as for the tests)
//   node tests/e2e/screenshots.mjs notes      only the shots whose name contains "notes"

import { mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, openPage, startServe, tempDir } from './harness.mjs';

const OUT = resolve(import.meta.dirname, '../../build/screens');
export const THEMES = ['light-glass', 'light-warm', 'dark-starry', 'dark-mocha'];

/** Every route of the page, by shot name. Pages add their own set-up in `prepare` when they need it. */
export const ROUTES = [
  { name: 'dashboard', hash: '#/' },
  { name: 'notes', hash: '#/notes' },
  { name: 'note-editor', hash: '#/notes/1' },
  { name: 'search', hash: '#/search?q=笔记' },
  { name: 'tags', hash: '#/tags' },
  { name: 'trash', hash: '#/trash' },
  { name: 'daily', hash: '#/daily' },
  { name: 'graph', hash: '#/graph' },
  { name: 'ai', hash: '#/ai' },
  { name: 'tasks', hash: '#/tasks' },
  { name: 'settings', hash: '#/settings' },
  { name: 'about', hash: '#/about' },
];

/** The frame's dialogs and menus, each opened on the dashboard the way a user opens it. */
export const SCENES = [
  {
    name: 'palette',
    open: async (page) => {
      await page.keyboard.press('Control+k');
      await page.locator('[data-command-palette] input').fill('笔记');
      await page.locator('[data-palette-item="note"]').first().waitFor({ timeout: 5000 }).catch(() => {});
    },
  },
  {
    name: 'new-note',
    open: async (page) => {
      await page.keyboard.press('Control+n');
      await page.getByPlaceholder('输入笔记标题').waitFor();
    },
  },
  {
    name: 'new-note-import',
    open: async (page) => {
      await page.keyboard.press('Control+n');
      await page.getByText('导入文件').click();
      await page.getByText('导入 Markdown').waitFor();
    },
  },
  {
    name: 'shortcuts',
    open: async (page) => {
      await page.keyboard.press('F1');
      await page.getByText('键盘快捷键').waitFor();
    },
  },
  {
    name: 'theme-menu',
    open: async (page) => {
      await page.getByRole('button', { name: '切换主题' }).click();
      await page.getByText('亮色主题').waitFor();
    },
  },
  {
    name: 'folder-menu',
    open: async (page) => {
      await page.locator('[data-folder-id]').first().click({ button: 'right' });
      await page.getByText('新建子文件夹').waitFor();
    },
  },
  {
    name: 'reminder',
    open: async (page) => {
      await page.evaluate(async () => {
        const { bridge, commands } = window.__lorewellPage;
        const tasks = await commands.listTasks({});
        for (const task of tasks.slice(0, 2)) await bridge.emit('task:reminder', task);
      });
      await page.getByText('⏰ 待办提醒').waitFor();
    },
  },
  {
    name: 'collapsed',
    open: async (page) => {
      await page.getByRole('button', { name: '收起侧边栏' }).click();
      await page.locator('[data-sidebar="collapsed"]').waitFor();
    },
  },
];

/** A small library in Chinese: folders, notes, a trashed note, tasks and open tabs. */
async function seed(page) {
  await page.evaluate(async () => {
    const { commands: c } = window.__lorewellPage;
    const work = await c.createFolder('工作');
    await c.createFolder('周报与月度总结（一个特别长的文件夹名称用来看截断）', work.id);
    const life = await c.createFolder('生活');
    await c.createFolder('旅行', life.id);
    const notes = [
      ['读书笔记：深度工作', '专注是稀缺的能力。[[项目计划]] 里也提到了。', work.id],
      ['项目计划', '# 目标\n\n- 第一阶段\n- 第二阶段\n\n笔记之间用 wiki 链接连接。', work.id],
      ['周末随想', '今天去了公园，记了一些笔记。', life.id],
      ['', '一篇没有标题的笔记', null],
    ];
    for (const [title, content, folder_id] of notes)
      await c.createNote({ title: title || '未命名', content, folder_id }).catch(() => {});
    const gone = await c.createNote({ title: '已删除的笔记', content: '在回收站里', folder_id: null });
    await c.deleteNote(gone.id);
    const soon = new Date(Date.now() + 3600e3);
    const pad = (n) => String(n).padStart(2, '0');
    const due = `${soon.getFullYear()}-${pad(soon.getMonth() + 1)}-${pad(soon.getDate())} ${pad(soon.getHours())}:${pad(soon.getMinutes())}:00`;
    await c.createTask({ title: '提交季度报告', description: '记得附上数据表格\n以及图表', priority: 0, important: true, due_date: due, remind_before_minutes: 15, links: [] });
    await c.createTask({ title: '买菜', description: null, priority: 2, important: false, due_date: null, remind_before_minutes: null, links: [] });
  });
}

async function openTabs(page) {
  await page.evaluate(() => {
    const { useTabStore } = window.__lorewellPage;
    const { openTab } = useTabStore.getState();
    openTab({ id: 1, title: '读书笔记：深度工作', sourceFileType: null });
    openTab({ id: 2, title: '项目计划', sourceFileType: 'md', dirty: true }, { background: true });
    openTab({ id: 3, title: '一篇从 Word 导入的很长很长很长的笔记标题', sourceFileType: 'docx' }, { background: true });
    openTab({ id: 4, title: '', sourceFileType: 'pdf' }, { background: true });
  });
}

/** A fresh load of the page at `hash`, so nothing of the previous shot stays open. */
async function load(page, base, hash) {
  await page.goto('about:blank');
  await page.goto(base + hash);
  await page.waitForFunction(() => window.__lorewellPage !== undefined);
}

async function setTheme(page, key) {
  await page.evaluate((key) => {
    const ui = window.__lorewellPage.useUiStore.getState();
    if (key.startsWith('light')) {
      ui.setLightTheme(key);
      ui.setThemeCategory('light');
    } else {
      ui.setDarkTheme(key);
      ui.setThemeCategory('dark');
    }
  }, key);
}

async function main() {
  const only = process.argv[2] ?? '';
  mkdirSync(OUT, { recursive: true });
  const dataDir = tempDir('screens');
  const server = await startServe(dataDir);
  const browser = await launchBrowser();
  try {
    const { page } = await openPage(browser.context, server.url);
    await page.setViewportSize({ width: 1280, height: 800 });
    await seed(page);
    const base = server.url.replace(/\?.*$/, '');
    for (const theme of THEMES) {
      for (const route of ROUTES) {
        const name = `${route.name}-${theme}`;
        if (!name.includes(only)) continue;
        await load(page, base, route.hash);
        await setTheme(page, theme);
        await openTabs(page);
        await route.prepare?.(page);
        await page.waitForTimeout(600);
        await page.screenshot({ path: join(OUT, `${name}.png`) });
        console.log(name);
      }
      for (const scene of SCENES) {
        const name = `${scene.name}-${theme}`;
        if (!name.includes(only)) continue;
        await load(page, base, '#/');
        await setTheme(page, theme);
        await openTabs(page);
        await page.waitForTimeout(300);
        await scene.open(page);
        await page.waitForTimeout(600);
        await page.screenshot({ path: join(OUT, `${name}.png`) });
        console.log(name);
      }
    }
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await main();
