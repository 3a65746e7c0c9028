// The settings and about pages in a real browser against the real back end: AI models added and
// made the default, a WebDAV folder on a local lighttpd tested, pushed to, previewed and pulled
// from, a snapshot file exported and imported back, a folder of Markdown files imported and the
// notes exported, and every setting kept after a restart. Native dialogs answer from the serve
// host's scripted queue.

import assert from 'node:assert/strict';
import { copyFileSync, existsSync, linkSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { hostname } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { LOREWELL_BIN, call, launchBrowser, openPage, startServe, tempDir } from './harness.mjs';
import { startWebDavServer } from './support/webdavServer.mjs';

async function goTo(page, hash) {
  await page.evaluate((h) => (window.location.hash = h), hash);
  await page.locator(`[data-page="${hash === '#/about' ? 'AboutPage' : 'SettingsPage'}"]`).waitFor();
}

const card = (page, name) => page.locator(`[data-settings-card="${name}"]`);
const toast = (page, text) => page.locator('.ant-message-notice').filter({ hasText: text }).first().waitFor();
const noteTitles = async (page) => (await call(page, 'listNotes', { page: 1, page_size: 100 })).items.map((n) => n.title).sort();
/** The OK button of the confirmation dialog whose title is `title`. */
const confirmIn = (page, title) => page.locator('.ant-modal-confirm').filter({ hasText: title });

describe('settings: snapshot files and the Markdown import and export', () => {
  let dataDir;
  let work;
  let server;
  let browser;
  let page;

  before(async () => {
    dataDir = tempDir('settings-files');
    work = tempDir('settings-work');
    const markdown = join(work, 'md');
    mkdirSync(join(markdown, 'sub'), { recursive: true });
    writeFileSync(join(markdown, '甲.md'), '# 甲\n\n第一篇');
    writeFileSync(join(markdown, 'sub', '乙.md'), '第二篇');
    writeFileSync(join(markdown, '丙.md'), '不导入的一篇');
    mkdirSync(join(work, 'out'));
    // In the order the tests open them: the snapshot's save and two open dialogs, the Markdown
    // folder, the export directory.
    const answers = [join(work, 'snap.zip'), join(work, 'snap.zip'), join(work, 'snap.zip'), markdown, join(work, 'out')];
    server = await startServe(dataDir, { env: { LOREWELL_DIALOG_ANSWERS: JSON.stringify(answers) } });
    browser = await launchBrowser();
    ({ page } = await openPage(browser.context, server.url));
    await page.setViewportSize({ width: 1280, height: 900 });
    await call(page, 'createNote', { title: '保留的笔记', content: '快照里的', folder_id: null });
    await goTo(page, '#/settings');
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    for (const dir of [dataDir, work]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('exports a snapshot and imports it back over a changed library', async () => {
    const sync = card(page, 'sync');
    await sync.getByRole('button', { name: '导出到 ZIP' }).click();
    await toast(page, '已导出：1 条笔记 / 0 个资产');
    assert.ok(existsSync(join(work, 'snap.zip')));

    await call(page, 'createNote', { title: '快照之后的笔记', content: '', folder_id: null });
    await sync.getByRole('button', { name: '从 ZIP 导入' }).click();
    const ask = confirmIn(page, '覆盖式导入 — 危险操作');
    await ask.getByText('本机现有 2 条笔记，将被替换为同步包中的 1 条笔记。', { exact: false }).waitFor();
    await ask.getByRole('button', { name: '我已备份，继续' }).click();
    await toast(page, `已导入：来自 ${hostname()}`);
    assert.deepEqual(await noteTitles(page), ['保留的笔记']);

    await sync.getByRole('button', { name: '查看同步历史' }).click();
    const history = page.locator('[data-sync-history]');
    await history.waitFor();
    assert.deepEqual(await history.locator('.ant-tag').allTextContents(), ['导入', '导出']);
    await page.locator('.ant-modal').filter({ hasText: '同步历史' }).locator('.ant-modal-footer button').click();

    // Merge mode keeps the files but replaces the notes too: it says so first.
    await call(page, 'createNote', { title: '合并之前的笔记', content: '', folder_id: null });
    await sync.getByText('合并（只添加云端有而本地无的资产）').click();
    await sync.getByRole('button', { name: '从 ZIP 导入' }).click();
    const merge = confirmIn(page, '合并导入 — 笔记将被替换');
    await merge.getByText('本机现有 2 条笔记，将被替换为同步包中的 1 条笔记。', { exact: false }).waitFor();
    await merge.getByRole('button', { name: /^继\s*续$/ }).click();
    // The confirmation stays until the import has ended.
    await merge.waitFor({ state: 'hidden' });
    assert.deepEqual(await noteTitles(page), ['保留的笔记']);
    await sync.getByText('覆盖（清空本地，用云端替换）').click();
  });

  it('imports the ticked Markdown files of a folder and exports the notes', async () => {
    const imports = card(page, 'import');
    await imports.getByRole('button', { name: '扫描 Markdown 文件夹' }).click();
    const dialog = page.locator('.ant-modal').filter({ hasText: '选择要导入的文件（共 3 个）' });
    await dialog.waitFor();
    await dialog.locator('[data-scanned-file]').filter({ hasText: '丙.md' }).locator('input[type=checkbox]').uncheck();
    await dialog.getByText('已选 2 / 3').waitFor();
    await dialog.getByRole('button', { name: '导入 2 个文件' }).click();
    await toast(page, '成功导入 2 篇笔记');
    await imports.locator('[data-transfer-result]').getByText('导入完成: 2 篇成功, 0 篇跳过').waitFor();
    assert.deepEqual(await noteTitles(page), ['乙', '保留的笔记', '甲']);

    const exports = card(page, 'export');
    await exports.getByRole('button', { name: '选择导出目录' }).click();
    await toast(page, `成功导出 3 篇笔记到 ${join(work, 'out')}`);
    await exports.locator('[data-transfer-result]').getByText('导出完成: 3 篇笔记').waitFor();
    assert.equal(readdirSync(join(work, 'out'), { recursive: true }).filter((f) => String(f).endsWith('.md')).length, 3);
  });
});

/**
 * The program as installed: launch at login is refused for a program run from its build folder,
 * so this one runs from a folder of its own (a hard link where it can be, else a copy).
 */
function installedProgram() {
  const dir = tempDir('installed');
  for (const name of ['lorewell', 'lorewell-window.so']) {
    const from = join(dirname(LOREWELL_BIN), name);
    if (!existsSync(from)) continue;
    try {
      linkSync(from, join(dir, name));
    } catch {
      copyFileSync(from, join(dir, name));
    }
  }
  return join(dir, 'lorewell');
}

describe('settings: AI models, WebDAV and every setting kept after a restart', () => {
  let dataDir;
  let server;
  let browser;
  let page;
  let dav;
  let bin;

  const restart = async () => {
    await page.evaluate(() => window.__lorewellPage.settingsWritten());
    await page.close();
    await server.stop();
    server = await startServe(dataDir, { bin });
    ({ page } = await openPage(browser.context, server.url));
    await page.setViewportSize({ width: 1280, height: 900 });
  };

  before(async () => {
    dav = await startWebDavServer({ username: 'reader', password: 'pa55-word' });
    dataDir = tempDir('settings-kept');
    bin = installedProgram();
    server = await startServe(dataDir, { bin });
    browser = await launchBrowser();
    ({ page } = await openPage(browser.context, server.url));
    await page.setViewportSize({ width: 1280, height: 900 });
    await call(page, 'createNote', { title: '云端的笔记', content: '推送上去', folder_id: null });
    await goTo(page, '#/settings');
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await dav?.close();
    for (const dir of [dataDir, bin && dirname(bin)]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('adds an AI model and makes it the default', async () => {
    const models = card(page, 'ai-models');
    await models.getByRole('button', { name: '添加模型' }).click();
    const dialog = page.locator('.ant-modal').filter({ hasText: '添加 AI 模型' });
    await dialog.getByPlaceholder('如: GPT-4o Mini').fill('本地 GLM');
    await dialog.locator('.ant-select').first().click();
    await page.locator('.ant-select-item-option').filter({ hasText: '智谱 AI (GLM)' }).click();
    assert.equal(await dialog.getByPlaceholder('https://open.bigmodel.cn/api/paas/v4').inputValue(), 'https://open.bigmodel.cn/api/paas/v4');
    await dialog.getByPlaceholder('https://open.bigmodel.cn/api/paas/v4').fill('http://127.0.0.1:9/v4');
    await dialog.locator('input[type=password]').fill('sk-secret-key');
    await dialog.getByText('如: glm-4-plus / glm-4-flash / glm-4-air').waitFor();
    const modelId = dialog.locator('#model_id');
    await modelId.fill('GLM');
    // The suggestions ignore case: all six zhipu models are offered for "GLM".
    // The provider list may still be fading out: count the options of lists not on their way out,
    // once the count has settled.
    const suggestions = page.locator('.ant-select-dropdown:visible:not([class*="-leave"]) .ant-select-item-option');
    let shown = -1;
    for (let tries = 0; tries < 100 && shown !== 6; tries++) {
      await page.waitForTimeout(100);
      shown = await suggestions.count();
    }
    assert.equal(shown, 6);
    await suggestions.filter({ hasText: 'glm-4-flash (免费)' }).click();
    await dialog.getByRole('button', { name: /保\s*存/ }).click();
    await toast(page, '模型已添加');
    const row = models.locator('tr.ant-table-row').filter({ hasText: '本地 GLM' });
    await row.waitFor();
    assert.match(await row.textContent(), /智谱 AI \(GLM\)glm-4-flash/);
    // Nothing on the card shows the key.
    assert.ok(!(await models.textContent()).includes('sk-secret-key'));

    await row.getByRole('button', { name: '设为默认' }).click();
    await toast(page, '已设为默认模型');
    await models.locator('tr.ant-table-row').first().filter({ hasText: '本地 GLM默认' }).waitFor();
    assert.ok(await models.locator('tr.ant-table-row').first().getByRole('button', { name: '当前默认模型' }).isDisabled());
  });

  it('tests the WebDAV folder, saves the password, pushes, previews and pulls', async () => {
    const folder = dav.folder('lorewell-sync');
    const sync = card(page, 'sync');
    await sync.getByPlaceholder(/^WebDAV URL/).fill(folder);
    await sync.getByPlaceholder('用户名（邮箱）').fill('reader');
    await sync.getByPlaceholder('应用密码（不是登录密码）').fill('wrong');
    await sync.getByRole('button', { name: '测试连接' }).click();
    await toast(page, '连接失败: ');
    await sync.getByPlaceholder('应用密码（不是登录密码）').fill('pa55-word');
    await sync.getByRole('button', { name: '测试连接' }).click();
    await toast(page, '连接成功');
    await confirmIn(page, '是否在本机加密保存密码？').getByRole('button', { name: /^保\s*存$/ }).click();
    await toast(page, '密码已加密保存到本机');
    await sync.getByText('密码已保存').waitFor();
    assert.equal(await sync.locator('input[type=password]').inputValue(), '');

    await sync.getByRole('button', { name: '推送到云端' }).click();
    await toast(page, '已推送 1 条笔记到云端');
    await toast(page, `云端快照：${hostname()}`);
    await sync.locator('[data-latest-snapshot]').filter({ hasText: `云端最新快照：${hostname()}` }).waitFor();
    assert.ok(existsSync(join(dav.docroot, 'lorewell-sync', `lw-sync-${hostname()}.zip`)));

    // A note written after the push is gone once the folder's snapshot is pulled over the library.
    await call(page, 'createNote', { title: '推送之后的笔记', content: '', folder_id: null });
    await sync.getByRole('button', { name: '从云端拉取' }).click();
    await confirmIn(page, '覆盖式拉取 — 危险操作').getByRole('button', { name: /^继\s*续$/ }).click();
    await toast(page, `已拉取：来自 ${hostname()}`);
    assert.deepEqual(await noteTitles(page), ['云端的笔记']);

    // Merge mode asks too: the notes are replaced.
    await sync.getByText('合并（只添加云端有而本地无的资产）').click();
    await sync.getByRole('button', { name: '从其他设备拉取…' }).click();
    const devices = page.locator('.ant-modal').filter({ hasText: '选择要拉取的设备快照' });
    const entry = devices.locator(`[data-snapshot="lw-sync-${hostname()}.zip"]`);
    await entry.waitFor();
    await entry.getByRole('button', { name: /拉\s*取/ }).click();
    await confirmIn(page, `合并拉取 "${hostname()}" 的数据 — 笔记将被替换`).getByRole('button', { name: /^继\s*续$/ }).click();
    await toast(page, `已从 ${hostname()} 拉取：1 条笔记`);
    await devices.waitFor({ state: 'hidden' });

    await sync.getByRole('button', { name: '查看同步历史' }).click();
    const history = page.locator('[data-sync-history]');
    await history.waitFor();
    // Newest first; a test of the connection is no run of its own. A pull brings the history of
    // the pulled library with it, so only the latest pull and the push before it are sure to show.
    const kinds = await history.locator('.ant-tag').allTextContents();
    assert.equal(kinds[0], '拉取');
    assert.ok(kinds.includes('推送'), kinds.join());
    await page.locator('.ant-modal').filter({ hasText: '同步历史' }).locator('.ant-modal-footer button').click();
  });

  it('keeps every setting after a restart', async () => {
    const startup = card(page, 'startup');
    await startup.locator('[data-setting="autostart"]').click();
    await toast(page, '已开启开机启动');
    await startup.locator('[data-setting="start-minimized"]').click();
    await page.waitForFunction(() => document.querySelector('[data-setting="start-minimized"]')?.getAttribute('aria-checked') === 'true');

    const time = card(page, 'reminder').locator('input');
    await time.click();
    await time.fill('07:45');
    await time.press('Enter');
    await toast(page, '全天任务提醒时刻已设为 07:45');

    const sync = card(page, 'sync');
    await sync.locator('input[data-sync-auto], [data-sync-auto] input').check();
    await toast(page, '已启用自动同步');
    await sync.locator('input[data-sync-interval], [data-sync-interval] input').fill('45');
    await page.waitForFunction(async () => (await window.__lorewellPage.commands.getConfig('sync.auto_interval_min')) === '45');

    await restart();
    await goTo(page, '#/settings');
    const read = () =>
      page.evaluate(() => ({
        autostart: document.querySelector('[data-setting="autostart"]')?.getAttribute('aria-checked'),
        minimized: document.querySelector('[data-setting="start-minimized"]')?.getAttribute('aria-checked'),
        time: document.querySelector('[data-setting="reminder-time"]')?.value,
        url: document.querySelector('input[data-webdav="url"], [data-webdav="url"] input')?.value,
        user: document.querySelector('input[data-webdav="username"], [data-webdav="username"] input')?.value,
        auto: document.querySelector('input[data-sync-auto], [data-sync-auto] input')?.checked,
        interval: document.querySelector('input[data-sync-interval], [data-sync-interval] input')?.value,
        stored: document.querySelector('[data-settings-card="sync"]')?.textContent.includes('密码已保存'),
      }));
    await page.waitForFunction(() => document.querySelector('input[data-sync-interval], [data-sync-interval] input')?.value === '45').catch(() => {});
    assert.deepEqual(await read(), {
      autostart: 'true',
      minimized: 'true',
      time: '07:45',
      url: dav.folder('lorewell-sync'),
      user: 'reader',
      auto: true,
      interval: '45',
      stored: true,
    });
    const models = card(page, 'ai-models');
    await models.locator('tr.ant-table-row').first().filter({ hasText: '本地 GLM默认' }).waitFor();
    // With the password stored the actions are ready while its field stays empty.
    assert.ok(await card(page, 'sync').getByRole('button', { name: '查看云端状态' }).isEnabled());
    await card(page, 'sync').getByRole('button', { name: '查看云端状态' }).click();
    await toast(page, `云端快照：${hostname()}`);
  });

  it('the about page shows the data directory and leads to the settings', async () => {
    await goTo(page, '#/about');
    await page.locator('[data-data-dir]').filter({ hasText: dataDir }).waitFor();
    assert.deepEqual(await page.locator('[data-data-items] code').allTextContents(), ['app.db', 'lw_assets/', 'pdfs/', 'sources/', 'settings.json']);
    // settings.json is written at the first change of an interface setting, not at start.
    for (const name of ['app.db', 'lw_assets']) assert.ok(existsSync(join(dataDir, name)), name);
    await page.getByRole('button', { name: '前往设置' }).click();
    await page.locator('[data-page="SettingsPage"]').waitFor();
  });
});
