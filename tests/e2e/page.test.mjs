// The page in a real browser against the real back end in serve mode, on a temporary data
// directory: start-up, commands, events, the asset protocol, the permission check and the
// settings file across a restart.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { callBinding, launchBrowser, openPage, openSession, startServe, tempDir } from './harness.mjs';
import { png } from './support/files.mjs';

/** The theme as the page shows it: document attributes and the UI kit's primary colour and radius. */
function shownTheme(page) {
  return page.evaluate(() => {
    const kit = getComputedStyle(document.querySelector('.ant-app'));
    return {
      theme: document.documentElement.getAttribute('data-theme'),
      category: document.documentElement.getAttribute('data-theme-category'),
      primary: kit.getPropertyValue('--ant-color-primary').trim(),
      radius: kit.getPropertyValue('--ant-border-radius').trim(),
    };
  });
}

const call = callBinding;

describe('the page against serve mode', () => {
  let session;
  let dataDir;
  let page;
  let problems;

  before(async () => {
    session = await openSession('data');
    ({ dataDir, page, problems } = session);
  });

  after(() => session?.close());

  it('starts in the light-glass theme without a settings file, on the dashboard', async () => {
    assert.deepEqual(await shownTheme(page), { theme: 'light-glass', category: 'light', primary: '#6366f1', radius: '12px' });
    assert.equal(await page.locator('[data-page]').getAttribute('data-page'), 'DashboardPage');
    assert.deepEqual(problems, []);
  });

  it('follows the address fragment to a route', async () => {
    await page.evaluate(() => (window.location.hash = '#/daily'));
    await page.locator('[data-daily]').waitFor();
    await page.goBack();
    await page.locator('[data-page="DashboardPage"]').waitFor();
  });

  it('creates a note and reads it back', async (t) => {
    const created = await call(page, 'createNote', { title: '端到端 note', content: '# 标题\n正文', folder_id: null });
    assert.ok(created.ok, created.error);
    const read = await call(page, 'getNote', created.value.id);
    assert.ok(read.ok, read.error);
    assert.equal(read.value.title, '端到端 note');
    assert.equal(read.value.content, '# 标题\n正文');
    assert.equal(read.value.folder_id, null);

    const refused = await call(page, 'createNote', { title: '   ', content: '' });
    assert.deepEqual(refused, { ok: false, error: '参数无效: 笔记标题不能为空' });
  });

  it('hands back-end events to the listeners before the command that caused them resolves', async (t) => {
    const dir = tempDir('import');
    const file = join(dir, 'e2e-import.md');
    writeFileSync(file, '# 导入的笔记\n\n内容\n');
    try {
      const seen = await page.evaluate(async (file) => {
        const { bridge, commands } = window.__lorewellPage;
        const log = [];
        const offs = await Promise.all([
          bridge.listen('import:progress', (e) => log.push(['import:progress', e.payload])),
          bridge.listen('import:done', (e) => log.push(['import:done', e.payload])),
        ]);
        try {
          const result = await commands.importSelectedFiles([file], null);
          log.push(['resolved', result]);
        } catch (e) {
          log.push(['rejected', bridge.errorText(e)]);
        }
        offs.forEach((off) => off());
        return log;
      }, file);
      const done = { imported: 1, skipped: 0, errors: [] };
      assert.deepEqual(seen, [
        ['import:progress', { current: 1, total: 1, file_name: 'e2e-import' }],
        ['import:done', done],
        ['resolved', done],
      ]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('carries a page event around the shell to its listeners, and none after unlisten', async () => {
    const seen = await page.evaluate(async () => {
      const { bridge } = window.__lorewellPage;
      const log = [];
      const off = await bridge.listen('e2e:ping', (e) => log.push(e.payload));
      await bridge.emit('e2e:ping', { n: 1 });
      off();
      await bridge.emit('e2e:ping', { n: 2 });
      // A round trip after the second emit: anything still due for the listener has arrived.
      await bridge.invoke('plugin:event|emit', { event: 'e2e:other', payload: null });
      return log;
    });
    assert.deepEqual(seen, [{ n: 1 }]);
  });

  it('loads an image under the data directory through its asset address, and nothing outside it', async () => {
    const imageDir = join(dataDir, 'lw_assets', 'images', '1');
    mkdirSync(imageDir, { recursive: true });
    const inside = join(imageDir, 'pic 1.png');
    writeFileSync(inside, png(3, 2));
    const outsideDir = tempDir('outside');
    const outside = join(outsideDir, 'secret.png');
    writeFileSync(outside, png(4, 4));
    try {
      const load = (path) =>
        page.evaluate(
          (path) =>
            new Promise((done) => {
              const img = new Image();
              img.onload = () => done({ loaded: true, width: img.naturalWidth, height: img.naturalHeight, src: img.getAttribute('src') });
              img.onerror = () => done({ loaded: false, src: img.getAttribute('src') });
              img.src = window.__lorewellPage.bridge.assetUrl(path);
            }),
          path,
        );
      const shown = await load(inside);
      assert.deepEqual(shown, { loaded: true, width: 3, height: 2, src: `/asset/${encodeURIComponent(inside)}` });
      assert.equal((await load(outside)).loaded, false);
      // A path that starts inside the data directory and climbs out of it.
      const climbing = `${dataDir}/../${basename(outsideDir)}/secret.png`;
      assert.equal((await load(climbing)).loaded, false);
    } finally {
      rmSync(outsideDir, { recursive: true, force: true });
    }
  });

  it('shows the refusal text of a shell command that has no grant', async () => {
    const error = await page.evaluate(async () => {
      const { bridge, showError } = window.__lorewellPage;
      try {
        await bridge.invoke('plugin:window|set_title', { label: 'main', value: 'x' });
        return null;
      } catch (e) {
        showError(e);
        return bridge.errorText(e);
      }
    });
    assert.equal(error, 'Command plugin:window|set_title not allowed by ACL');
    await page.locator('.ant-message', { hasText: error }).waitFor();
  });
});

describe('interface settings', () => {
  it('survive a restart of the program', async () => {
    const dataDir = tempDir('settings');
    const browser = await launchBrowser();
    try {
      let server = await startServe(dataDir);
      try {
        const { page } = await openPage(browser.context, server.url);
        await page.evaluate(async () => {
          const { useUiStore, settingsWritten } = window.__lorewellPage;
          useUiStore.getState().setDarkTheme('dark-mocha');
          useUiStore.getState().setThemeCategory('dark');
          await settingsWritten();
        });
        await page.close();
      } finally {
        await server.stop();
      }
      assert.deepEqual(JSON.parse(readFileSync(join(dataDir, 'settings.json'), 'utf8')), {
        lightTheme: 'light-glass',
        darkTheme: 'dark-mocha',
        themeCategory: 'dark',
        alwaysOnTop: false,
      });

      server = await startServe(dataDir);
      try {
        const { page, problems } = await openPage(browser.context, server.url);
        // The dark algorithm derives the kit's primary from the theme's seed colour #f5bd69.
        assert.deepEqual(await shownTheme(page), { theme: 'dark-mocha', category: 'dark', primary: '#d3a45c', radius: '10px' });
        assert.deepEqual(problems, []);
      } finally {
        await server.stop();
      }
    } finally {
      await browser.close();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
