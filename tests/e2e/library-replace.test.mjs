// A snapshot import over a library with unsaved text open in a tab, in a real browser against
// serve mode: the import asks first, the draft becomes a new note or goes as chosen, and it is
// never written into the imported library's note. The import's safety copy brings back the
// library it replaced.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, openSession, tempDir } from './harness.mjs';
import { editorOf, openNote, spaced } from './support/editor.mjs';

const FULL = { notes: true, images: true, pdfs: true, sources: true, settings: true };
const toast = (page, text) => page.locator('.ant-message-notice').filter({ hasText: text }).first().waitFor({ timeout: 60000 });

async function goToSettings(page) {
  await page.evaluate(() => (window.location.hash = '#/settings'));
  await page.locator('[data-settings-card="sync"]').waitFor({ timeout: 30000 });
}

/** Starts an overwrite import of the snapshot and answers the draft question with `choice`. */
async function importAnswering(page, choice) {
  await page.locator('[data-settings-card="sync"]').getByRole('button', { name: '从 ZIP 导入' }).click();
  const question = page.locator('[data-draft-question]');
  await question.waitFor({ timeout: 30000 });
  await question.getByRole('button', { name: spaced(choice) }).click();
  await question.waitFor({ state: 'detached' });
}

async function confirmOverwrite(page) {
  const ask = page.locator('.ant-modal-confirm').filter({ hasText: '覆盖式导入 — 危险操作' });
  await ask.getByRole('button', { name: '我已备份，继续' }).click();
  await toast(page, '已导入：');
  await ask.waitFor({ state: 'hidden', timeout: 60000 });
}

/** Opens note `id` and types `text` at its end; the tab is then marked unsaved. */
async function typeInto(page, id, text) {
  await openNote(page, id);
  await editorOf(page, id).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
  await page.waitForFunction((id) => document.querySelector(`[data-tab-id="${id}"]`)?.textContent.includes('•'), id);
}

const notes = async (page) =>
  (await call(page, 'listNotes', { page: 1, page_size: 100 })).items.map((n) => [n.title, n.content]).sort();

describe('replacing the library under unsaved text', () => {
  let work;
  let session;
  let page;
  let note;

  before(async () => {
    work = tempDir('replace-work');
    const zip = join(work, 'snap.zip');
    session = await openSession('replace', { env: { LOREWELL_DIALOG_ANSWERS: JSON.stringify([zip, zip, zip, zip]) } });
    ({ page } = session);
    await page.setViewportSize({ width: 1280, height: 900 });
    note = await call(page, 'createNote', { title: '共同的笔记', content: '快照里的原文', folder_id: null });
    await call(page, 'syncExportToFile', FULL, zip);
  });

  after(async () => {
    await session?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('keeps the draft as a new note and never saves it into the imported note', async () => {
    await typeInto(page, note.id, '本机草稿');
    await goToSettings(page);
    await importAnswering(page, '存为新笔记');
    await confirmOverwrite(page);
    await toast(page, '已将 1 份未保存的草稿存为新笔记');
    assert.deepEqual(await notes(page), [
      ['共同的笔记', '快照里的原文'],
      ['共同的笔记', '快照里的原文本机草稿'],
    ]);
    // Back on the old tab there is nothing unsaved, and Ctrl+S changes nothing.
    await page.evaluate((id) => (window.location.hash = `#/notes/${id}`), note.id);
    await editorOf(page, note.id).waitFor();
    assert.equal(await editorOf(page, note.id).innerText(), '快照里的原文');
    assert.equal(await page.locator(`[data-tab-id="${note.id}"]`).textContent().then((t) => t.includes('•')), false);
    await page.keyboard.press('Control+s');
    assert.equal((await call(page, 'getNote', note.id)).content, '快照里的原文');
  });

  it('discards the draft when asked to, and cancelling leaves library and draft alone', async () => {
    const before = await notes(page);
    await typeInto(page, note.id, '丢掉的字');
    await goToSettings(page);
    await importAnswering(page, '取消导入');
    assert.deepEqual(await notes(page), before);
    await page.evaluate((id) => (window.location.hash = `#/notes/${id}`), note.id);
    await editorOf(page, note.id).waitFor();
    assert.equal(await editorOf(page, note.id).innerText(), '快照里的原文丢掉的字');

    await goToSettings(page);
    await importAnswering(page, '丢弃');
    await confirmOverwrite(page);
    assert.deepEqual(await notes(page), [['共同的笔记', '快照里的原文']]);
    await page.evaluate((id) => (window.location.hash = `#/notes/${id}`), note.id);
    await editorOf(page, note.id).waitFor();
    assert.equal(await editorOf(page, note.id).innerText(), '快照里的原文');
  });

  it('brings back the library before an import from its safety copy', async () => {
    await goToSettings(page);
    const sync = page.locator('[data-settings-card="sync"]');
    await sync.getByRole('button', { name: '查看同步历史' }).click();
    const restore = page.locator('[data-sync-history] [data-sync-restore]');
    // The newest import replaced a library holding the draft kept as a note.
    await restore.first().waitFor();
    await restore.first().click();
    const ask = page.locator('.ant-modal-confirm').filter({ hasText: '之前的资料库' });
    await ask.getByText('本机现有 1 条笔记，将被替换为同步包中的 2 条笔记。', { exact: false }).waitFor();
    await ask.getByRole('button', { name: spaced('恢复') }).click();
    await toast(page, '已恢复：2 条笔记');
    assert.deepEqual(await notes(page), [
      ['共同的笔记', '快照里的原文'],
      ['共同的笔记', '快照里的原文本机草稿'],
    ]);
  });
});
