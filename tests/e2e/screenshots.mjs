// Writes every route, and the frame's dialogs, in each of the four themes to build/screens/
// as <page>-<theme>.png, for a person to look at. Not a test: nothing is asserted.
//   node tests/e2e/screenshots.mjs            (LOREWELL_BIN picks the binary, as for the tests)
//   node tests/e2e/screenshots.mjs notes      only the shots whose name contains "notes"

import { mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, openPage, startServe, tempDir } from './harness.mjs';
import { openai, startFakeModelServer } from './support/fakeModelServer.mjs';

const OUT = resolve(import.meta.dirname, '../../build/screens');
export const THEMES = ['light-glass', 'light-warm', 'dark-starry', 'dark-mocha'];

/** Every route of the page, by shot name. Pages add their own set-up in `prepare` when they need it. */
const ready = (selector) => (page) => page.locator(selector).first().waitFor({ timeout: 60000 });
const notesReady = ready('.ant-table-tbody tr[data-row-key]');

export const ROUTES = [
  { name: 'dashboard', hash: '#/', prepare: ready('[data-page="DashboardPage"] .ant-statistic') },
  { name: 'notes', hash: '#/notes', prepare: notesReady },
  {
    name: 'notes-card',
    hash: '#/notes',
    prepare: async (page) => {
      await notesReady(page);
      await page.locator('[title="卡片"]').click();
    },
  },
  {
    name: 'notes-timeline',
    hash: '#/notes',
    prepare: async (page) => {
      await notesReady(page);
      await page.locator('[title="时间线"]').click();
    },
  },
  { name: 'note-editor', hash: '#/notes/1' },
  { name: 'search', hash: '#/search?q=笔记', prepare: ready('[data-page="SearchPage"] mark') },
  {
    name: 'tags',
    hash: '#/tags',
    prepare: async (page) => {
      await ready('[data-tag-id]')(page);
      await page.locator('[data-tag-id]').first().click();
    },
  },
  { name: 'trash', hash: '#/trash', prepare: ready('.ant-table-tbody tr[data-row-key]') },
  { name: 'daily', hash: '#/daily' },
  { name: 'graph', hash: '#/graph', prepare: ready('[data-testid="graph-canvas"][data-drawn="true"]') },
  { name: 'ai', hash: '#/ai' },
  {
    name: 'ai-conversation',
    hash: '#/ai',
    prepare: async (page) => {
      await page.locator('[data-conversation-id]').first().click();
      await page.locator('[data-role="assistant"]').first().waitFor({ timeout: 5000 }).catch(() => {});
    },
  },
  { name: 'tasks', hash: '#/tasks' },
  { name: 'tasks-kanban', hash: '#/tasks', prepare: (page) => page.getByText('看板', { exact: true }).click() },
  { name: 'tasks-calendar', hash: '#/tasks', prepare: (page) => page.getByText('日历', { exact: true }).click() },
  {
    name: 'task-editor',
    hash: '#/tasks',
    prepare: async (page) => {
      const row = page.locator('[data-task-id]', { hasText: '整理项目资料' });
      await row.hover();
      await row.getByRole('button', { name: '编辑' }).click();
      await page.getByText('编辑任务').waitFor();
    },
  },
  { name: 'settings', hash: '#/settings' },
  { name: 'settings-import', hash: '#/settings', prepare: (page) => scrollToCard(page, 'import') },
  { name: 'settings-sync', hash: '#/settings', prepare: (page) => scrollToCard(page, 'sync') },
  { name: 'settings-sync-end', hash: '#/settings', prepare: (page) => scrollToCard(page, 'maintenance') },
  {
    name: 'settings-model-dialog',
    hash: '#/settings',
    prepare: async (page) => {
      await scrollToCard(page, 'ai-models');
      await page.getByRole('button', { name: '添加模型' }).click();
      await page.getByPlaceholder('如: GPT-4o Mini').waitFor();
    },
  },
  { name: 'about', hash: '#/about' },
];

/** Scrolls a card of the settings page to the top of the view. */
async function scrollToCard(page, name) {
  const card = page.locator(`[data-settings-card="${name}"]`);
  await card.waitFor();
  await card.evaluate((e) => e.scrollIntoView({ block: 'start' }));
}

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
    // The smallest window the frame is made for: the tree keeps its rows, the counters two rows.
    name: 'small-window',
    viewport: { width: 900, height: 600 },
    open: (page) => page.locator('[data-folder-id]').first().waitFor(),
  },
  {
    // The seeded chain's deepest folders: titles within the capped indent, no sideways scrolling.
    name: 'deep-folders',
    open: async (page) => {
      await page.locator('[data-folder-id]').first().waitFor();
      await page.locator('.sidebar-folder-tree .ant-tree-list-holder').evaluate((list) => (list.scrollTop = list.scrollHeight));
      await page.locator('[data-folder-id]', { hasText: '第10层' }).waitFor();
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
    const trip = await c.createFolder('旅行', life.id);
    // A deep chain, to see how deep folders keep their names in the narrow sidebar.
    let parent = trip.id;
    for (let level = 1; level <= 10; level++) parent = (await c.createFolder(`第${level}层`, parent)).id;
    const notes = [
      ['读书笔记：深度工作', '专注是稀缺的能力。[[项目计划]] 里也提到了。', work.id],
      ['项目计划', '# 目标\n\n- 第一阶段\n- 第二阶段\n\n笔记之间用 wiki 链接连接。', work.id],
      ['周末随想', '今天去了公园，记了一些笔记。', life.id],
      ['', '一篇没有标题的笔记', null],
    ];
    const ids = [];
    for (const [title, content, folder_id] of notes)
      ids.push((await c.createNote({ title: title || '未命名', content, folder_id })).id);
    const long = await c.createNote({ title: '一个很长很长很长的标题用来看截断的效果是否正确，再长一点', content: '远处的灯塔在夜里闪烁，笔记写到很晚。'.repeat(8), folder_id: life.id });
    ids.push(long.id);
    await c.togglePin(ids[1]);
    // Links and tags, for the graph and the tags page.
    await c.syncNoteLinks(ids[0], [ids[1], ids[2], ids[4]]);
    await c.syncNoteLinks(ids[1], [ids[3]]);
    for (const [name, color] of [['读书', '#722ed1'], ['工作', '#fa541c'], ['学习', '#52c41a'], ['旅行', '#13c2c2']]) {
      const tag = await c.createTag(name, color);
      await c.addTagToNote(ids[0], tag.id);
      if (name !== '读书') await c.addTagToNote(ids[2], tag.id);
    }
    const gone = await c.createNote({ title: '已删除的笔记', content: '在回收站里', folder_id: null });
    await c.deleteNote(gone.id);
    const soon = new Date(Date.now() + 3600e3);
    const pad = (n) => String(n).padStart(2, '0');
    const due = `${soon.getFullYear()}-${pad(soon.getMonth() + 1)}-${pad(soon.getDate())} ${pad(soon.getHours())}:${pad(soon.getMinutes())}:00`;
    await c.createTask({ title: '提交季度报告', description: '记得附上数据表格\n以及图表', priority: 0, important: true, due_date: due, remind_before_minutes: 15, links: [] });
    await c.createTask({ title: '买菜', description: null, priority: 2, important: false, due_date: null, remind_before_minutes: null, links: [] });
    const day = (offset) => {
      const d = new Date(Date.now() + offset * 86400e3);
      return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
    };
    await c.createTask({
      title: '整理项目资料',
      description: '把会议记录和设计稿放到一起',
      priority: 1,
      important: false,
      due_date: `${day(3)} 14:30:00`,
      remind_before_minutes: 60,
      links: [
        { kind: 'note', target: '2', label: '项目计划' },
        { kind: 'path', target: '/home/user/文档/项目资料', label: '项目资料' },
        { kind: 'url', target: 'https://example.com/design', label: 'https://example.com/design' },
      ],
    });
    await c.createTask({ title: '续交房租', description: null, priority: 0, important: false, due_date: day(-2), remind_before_minutes: null, links: [] });
    const doneId = await c.createTask({ title: '回复邮件', description: null, priority: 1, important: false, due_date: day(0), remind_before_minutes: null, links: [] });
    await c.toggleTaskStatus(doneId);
  });
}

/** A conversation with one answered question, streamed from a scripted model service. */
async function seedChat(page, model) {
  model.respond(
    openai.stream([
      '可以按下面的方式安排：\n\n1. **周一**：列出本周目标\n2. **周三**：检查进度\n\n',
      '```\n每天 9:00 回顾待办\n```\n\n参考 [项目计划](https://example.com/plan)。',
    ]),
  );
  await page.evaluate(async (url) => {
    const { commands: c } = window.__lorewellPage;
    const m = await c.createAiModel({ name: '本地模型', provider: 'openai', api_url: `${url}/v1`, api_key: 'sk-shots', model_id: 'fake-1' });
    await c.setDefaultAiModel(m.id);
    const conv = await c.createAiConversation();
    await c.sendAiMessage(conv.id, '怎么安排一周的工作？项目计划', true);
  }, model.url);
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
  const model = await startFakeModelServer();
  try {
    const { page } = await openPage(browser.context, server.url);
    await page.setViewportSize({ width: 1280, height: 800 });
    await seed(page);
    await seedChat(page, model);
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
        await page.setViewportSize(scene.viewport ?? { width: 1280, height: 800 });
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
    await model.close();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await main();
