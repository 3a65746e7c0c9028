// Typed text that must outlive the page and the server, in a real browser against serve mode: a
// quit asks first; a reload or a killed server brings the draft back; one note open in a tab and
// on the daily page is one draft; two browser tabs saving one note ask instead of overwriting.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { call, launchBrowser, openPage, runServe, startServe, tempDir } from './harness.mjs';
import { answerQuestion, editorOf, openNote, typeAtEnd } from './support/editor.mjs';


const answer = answerQuestion;

/** Waits until the drafts store on disk holds `text` for note `id`. */
async function draftOnDisk(page, id, text) {
  for (let i = 0; ; i++) {
    if (i === 600) throw new Error(`no draft of note ${id} holds ${text}: ${JSON.stringify(await call(page, 'listDrafts'))}`);
    const drafts = await call(page, 'listDrafts');
    const mine = drafts.find((d) => d.key === `note-${id}`);
    if (mine?.draft?.content?.includes(text)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe('drafts against serve mode', { timeout: 240000 }, () => {
  let dataDir;
  let runtimeDir;
  let server;
  let browser;
  let page;
  let problems;

  const start = async () => {
    server = await startServe(dataDir, { runtimeDir });
    ({ page, problems } = await openPage(browser.context, server.url));
    await page.setViewportSize({ width: 1280, height: 800 });
  };

  before(async () => {
    dataDir = tempDir('drafts');
    runtimeDir = tempDir('drafts-run');
    browser = await launchBrowser();
    await start();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    for (const dir of [dataDir, runtimeDir]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('a reload keeps the unsaved text: the note offers it back, with what differs', async () => {
    const note = await call(page, 'createNote', { title: '重载草稿', content: '第一行', folder_id: null });
    await typeAtEnd(page, note.id, '，没存');
    await draftOnDisk(page, note.id, '没存');
    page.once('dialog', (dialog) => void dialog.accept());
    await page.reload();
    await page.waitForFunction(() => window.__lorewellPage !== undefined);
    // The note's tab is back, and the note the page showed asks. (Going away and back here
    // would ask twice: the first question goes when its page does, and on a busy machine it
    // can still be fading out when the second comes.)
    await page.locator(`[data-note-tab-bar] [data-tab-id="${note.id}"]`).waitFor();
    await editorOf(page, note.id).waitFor();
    const question = page.locator('[data-restore-question]');
    await question.waitFor();
    const diff = page.locator('[data-draft-diff]');
    assert.equal(await diff.locator('[data-diff="removed"]').innerText(), '- 第一行');
    assert.equal(await diff.locator('[data-diff="added"]').innerText(), '+ 第一行，没存');
    await answer(page, 'data-restore-question', '恢复未保存的内容');
    await page.waitForFunction((id) => document.querySelector(`[data-note-editor="${id}"] .ProseMirror`)?.innerText === '第一行，没存', note.id);
    await page.locator('[data-unsaved]').waitFor();
    await page.keyboard.press('Control+s');
    await page.locator('[data-unsaved]').waitFor({ state: 'detached' });
    assert.equal((await call(page, 'getNote', note.id)).content, '第一行，没存');
    // Saved: the draft is gone from disk.
    await page.waitForFunction(async () => !(await window.__lorewellPage.commands.listDrafts()).length);
  });

  it('a killed server strands nothing: the restarted one offers the draft back; discard drops it', async () => {
    const note = await call(page, 'createNote', { title: '被杀', content: '原文', folder_id: null });
    await typeAtEnd(page, note.id, '加上的');
    await draftOnDisk(page, note.id, '加上的');
    process.kill(server.pid, 'SIGKILL');
    await server.stop();
    await page.close();
    await start();
    await page.locator(`[data-note-tab-bar] [data-tab-id="${note.id}"]`).waitFor({ timeout: 60000 });
    await openNote(page, note.id);
    await answer(page, 'data-restore-question', '恢复未保存的内容');
    await page.waitForFunction((id) => document.querySelector(`[data-note-editor="${id}"] .ProseMirror`)?.innerText === '原文加上的', note.id);

    // Given up this time: the stored text stays and the draft goes.
    await editorOf(page, note.id).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('再加');
    await draftOnDisk(page, note.id, '再加');
    process.kill(server.pid, 'SIGKILL');
    await server.stop();
    await page.close();
    await start();
    await openNote(page, note.id);
    await answer(page, 'data-restore-question', '丢弃');
    assert.equal(await editorOf(page, note.id).innerText(), '原文');
    await page.waitForFunction(async () => !(await window.__lorewellPage.commands.listDrafts()).length);
  });

  it('the quit request asks like closing a tab; cancel stays, save stores and ends the program', async () => {
    const note = await call(page, 'createNote', { title: '退出前', content: '', folder_id: null });
    await typeAtEnd(page, note.id, '退出前写的');
    const quit = () => page.evaluate(() => window.__lorewellPage.bridge.emit('app:quit-requested', { signal: false }));
    await quit();
    await answer(page, 'data-unsaved-question', '取消');
    assert.ok(alive(server.pid));
    assert.equal(await editorOf(page, note.id).innerText(), '退出前写的');

    await quit();
    await answer(page, 'data-unsaved-question', '保存');
    for (;;) {
      if (!alive(server.pid)) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    await server.stop();
    await page.close();
    await start();
    assert.equal((await call(page, 'getNote', note.id)).content, '退出前写的');
    assert.deepEqual(await call(page, 'listDrafts'), []);
  });

  it('one note in a tab and on the daily page is one draft', async () => {
    const today = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    const daily = await call(page, 'getOrCreateDaily', today);
    await typeAtEnd(page, daily.id, '标签页里写的');
    await page.evaluate(() => (window.location.hash = '#/daily'));
    const dailyPage = page.locator('[data-page="DailyPage"]');
    await dailyPage.locator('.ProseMirror').waitFor();
    assert.equal(await dailyPage.locator('.ProseMirror').innerText(), '标签页里写的');
    await dailyPage.getByText('未保存').waitFor();
    await dailyPage.locator('.ProseMirror').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('，日记页接着写');
    await page.keyboard.press('Control+s');
    await dailyPage.getByText('已保存').waitFor();
    assert.equal((await call(page, 'getDaily', today)).content, '标签页里写的，日记页接着写');
    // The tab holds no older copy to save over it.
    const tab = page.locator(`[data-note-tab-bar] [data-tab-id="${daily.id}"]`);
    assert.ok(!(await tab.innerText()).includes('•'));
    await tab.click();
    await page.waitForFunction((id) => document.querySelector(`[data-note-editor="${id}"] .ProseMirror`)?.innerText === '标签页里写的，日记页接着写', daily.id);
    assert.equal(await page.locator('[data-unsaved]').count(), 0);
  });

  it('two browser tabs: the save from the older version asks; keep mine, and save mine as a new note', async () => {
    const note = await call(page, 'createNote', { title: '两个窗口', content: '共同的开头', folder_id: null });
    // A second launch gives the fresh address a second browser tab logs in with.
    const second = await runServe(dataDir, runtimeDir, []);
    assert.equal(second.code, 0, second.stdout + second.stderr);
    const { page: other } = await openPage(browser.context, second.stdout.trim());
    await other.setViewportSize({ width: 1280, height: 800 });
    try {
      await openNote(page, note.id);
      await typeAtEnd(other, note.id, '，B 写的');
      await other.keyboard.press('Control+s');
      await other.locator('[data-unsaved]').waitFor({ state: 'detached' });

      await editorOf(page, note.id).click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('，A 写的');
      await page.keyboard.press('Control+s');
      const question = page.locator('[data-conflict-question]');
      await question.waitFor();
      const diff = page.locator('[data-draft-diff]');
      assert.equal(await diff.locator('[data-diff="removed"]').innerText(), '- 共同的开头，B 写的');
      assert.equal(await diff.locator('[data-diff="added"]').innerText(), '+ 共同的开头，A 写的');
      await answer(page, 'data-conflict-question', '保留我的');
      await page.locator('[data-unsaved]').waitFor({ state: 'detached' });
      assert.equal((await call(page, 'getNote', note.id)).content, '共同的开头，A 写的');

      // B is now the older one: its copy becomes a note of its own, the stored text stays A's.
      await editorOf(other, note.id).click();
      await other.keyboard.press('Control+End');
      await other.keyboard.type('！');
      await other.keyboard.press('Control+s');
      await answer(other, 'data-conflict-question', '另存为新笔记');
      await other.locator('[data-unsaved]').waitFor({ state: 'detached' });
      assert.equal((await call(page, 'getNote', note.id)).content, '共同的开头，A 写的');
      const copies = (await call(page, 'listNotes', { keyword: '两个窗口' })).items.map((n) => n.content).sort();
      assert.deepEqual(copies, ['共同的开头，A 写的', '共同的开头，B 写的！']);
      await other.waitForFunction((id) => document.querySelector(`[data-note-editor="${id}"] .ProseMirror`)?.innerText === '共同的开头，A 写的', note.id);
    } finally {
      await other.close();
    }
    assert.deepEqual(problems, []);
  });
});
