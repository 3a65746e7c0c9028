// What the editor must never lose, in a real browser against serve mode: unsaved text when a
// tab closes, the page reloads, or the daily page steps to another day or to another page of the
// app; several images inserted at once; the caret keys on a long note; and the top bar in focus
// mode; and typing into a note opened from Ctrl+K.

import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, openSession, tempDir } from './harness.mjs';
import { answerQuestion, editorOf, openNote, spaced, typeAtEnd } from './support/editor.mjs';
import { png } from './support/files.mjs';


/** Clicks one answer of the page's unsaved-text question. */
const answer = (page, choice) => answerQuestion(page, 'data-unsaved-question', choice);

const naturalWidths = (locator) =>
  locator.evaluateAll((imgs) =>
    Promise.all(imgs.map((img) => (img.complete ? img.naturalWidth : new Promise((r) => (img.onload = () => r(img.naturalWidth)))))),
  );

describe('unsaved text and inserted images against serve mode', () => {
  let filesDir;
  let session;
  let page;
  let problems;
  const picture = (name) => join(filesDir, name);

  before(async () => {
    filesDir = tempDir('unsaved-files');
    for (const w of [10, 20, 30]) writeFileSync(picture(`w${w}.png`), png(w, 8));
    // The toolbar's two image choices: three files, then three with a missing one in the middle.
    const answers = [
      [picture('w10.png'), picture('w20.png'), picture('w30.png')],
      [picture('w30.png'), picture('gone.png'), picture('w10.png')],
    ];
    session = await openSession('unsaved', { env: { LOREWELL_DIALOG_ANSWERS: JSON.stringify(answers) } });
    ({ page, problems } = session);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  after(async () => {
    await session?.close();
    if (filesDir) rmSync(filesDir, { recursive: true, force: true });
  });

  it('closing a tab marked unsaved asks; cancel keeps the text, save stores it, discard drops it', async () => {
    const note = await call(page, 'createNote', { title: '关标签', content: '原文', folder_id: null });
    const other = await call(page, 'createNote', { title: '另一篇', content: '', folder_id: null });
    const tab = page.locator(`[data-note-tab-bar] [data-tab-id="${note.id}"]`);
    const body = editorOf(page, note.id);
    await typeAtEnd(page, note.id, '一');
    await page.waitForFunction((id) => document.querySelector(`[data-tab-id="${id}"]`)?.textContent.includes('•'), note.id);

    await tab.locator('.note-tab-close').click();
    await answer(page, '取消');
    assert.equal(await tab.count(), 1);
    assert.equal(await body.innerText(), '原文一');

    await page.keyboard.press('Control+w');
    await answer(page, '保存');
    await tab.waitFor({ state: 'detached' });
    assert.equal((await call(page, 'getNote', note.id)).content, '原文一');

    // A tab not on screen: its draft is opened and saved through the editor page.
    await typeAtEnd(page, note.id, '二');
    await openNote(page, other.id);
    await tab.locator('.note-tab-close').click();
    await answer(page, '保存');
    await tab.waitFor({ state: 'detached' });
    assert.equal((await call(page, 'getNote', note.id)).content, '原文一二');

    await typeAtEnd(page, note.id, '三');
    await tab.locator('.note-tab-close').click();
    await answer(page, '不保存');
    await tab.waitFor({ state: 'detached' });
    assert.equal((await call(page, 'getNote', note.id)).content, '原文一二');
    await openNote(page, note.id);
    assert.equal(await editorOf(page, note.id).innerText(), '原文一二');
    assert.deepEqual(problems, []);
  });

  it('reloading with unsaved text asks first; staying keeps it', async () => {
    const note = await call(page, 'createNote', { title: '重新加载', content: '', folder_id: null });
    await openNote(page, note.id);
    await editorOf(page, note.id).click();
    await page.keyboard.type('未存的字');
    await page.locator('[data-unsaved]').waitFor();
    const asked = new Promise((resolve) =>
      page.once('dialog', async (dialog) => {
        resolve(dialog.type());
        await dialog.dismiss();
      }),
    );
    // Not awaited: a dismissed question leaves the page where it is.
    void page.evaluate(() => window.location.reload());
    assert.equal(await asked, 'beforeunload');
    assert.equal(await editorOf(page, note.id).innerText(), '未存的字');

    await page.keyboard.press('Control+s');
    await page.getByText('保存成功').first().waitFor();
    await page.locator('[data-unsaved]').waitFor({ state: 'detached' });
    // Nothing unsaved: the page lets a reload go without a question.
    const held = await page.evaluate(() => {
      const leave = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(leave);
      return leave.defaultPrevented;
    });
    assert.equal(held, false);
  });

  it('the daily page asks before stepping to another day, saves with Ctrl+S, and says 已保存 only once saved', async () => {
    await page.evaluate(() => (window.location.hash = '#/daily'));
    const daily = page.locator('[data-page="DailyPage"]');
    await daily.locator('.ProseMirror').waitFor();
    const today = await daily.getAttribute('data-daily');
    // A new empty day holds nothing to lose; typing makes it unsaved.
    await daily.getByText('已保存').waitFor();
    await daily.locator('.ProseMirror').click();
    await page.keyboard.type('今天写的');
    await daily.getByText('未保存').waitFor();

    await daily.getByRole('button', { name: '前一天' }).click();
    await answer(page, '取消');
    assert.equal(await daily.getAttribute('data-daily'), today);
    assert.equal(await daily.locator('.ProseMirror').innerText(), '今天写的');

    await daily.getByRole('button', { name: '前一天' }).click();
    await answer(page, '保存');
    await page.waitForFunction((t) => document.querySelector('[data-daily]')?.dataset.daily !== t, today);
    const stored = await call(page, 'getDaily', today);
    assert.equal(stored.content, '今天写的');

    await daily.getByRole('button', { name: spaced('今天') }).click();
    await page.waitForFunction((t) => document.querySelector('[data-daily]')?.dataset.daily === t, today);
    await daily.getByText('已保存').waitFor();
    await daily.locator('.ProseMirror').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('，又写了');
    await daily.getByText('未保存').waitFor();
    await page.keyboard.press('Control+s');
    await daily.getByText('已保存').waitFor();
    assert.equal((await call(page, 'getDaily', today)).content, '今天写的，又写了');
  });

  it('the daily page asks before going to another page of the app: the sidebar, a tab, the palette', async () => {
    const note = await call(page, 'createNote', { title: '日记旁的标签页', content: '', folder_id: null });
    await openNote(page, note.id);
    await page.evaluate(() => (window.location.hash = '#/daily'));
    const daily = page.locator('[data-page="DailyPage"]');
    await daily.locator('.ProseMirror').waitFor();
    const today = await daily.getAttribute('data-daily');
    const stored = async () => (await call(page, 'getDaily', today))?.content;
    const before = await stored();
    await daily.locator('.ProseMirror').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('离开前');
    await daily.getByText('未保存').waitFor();

    await page.locator('.ant-layout-sider').getByText('标签', { exact: true }).click();
    await answer(page, '取消');
    assert.equal(await page.evaluate(() => window.location.hash), '#/daily');
    assert.ok((await daily.locator('.ProseMirror').innerText()).endsWith('离开前'));

    await page.keyboard.press('Control+k');
    await page.locator('[data-command-palette] input').fill('日记旁的标签页');
    await page.locator('[data-palette-item="note"]').first().waitFor();
    await page.keyboard.press('Enter');
    await answer(page, '取消');
    assert.equal(await page.evaluate(() => window.location.hash), '#/daily');

    await page.locator(`[data-note-tab-bar] [data-tab-id="${note.id}"]`).click();
    await answer(page, '保存');
    await editorOf(page, note.id).waitFor();
    const saved = await stored();
    assert.ok(saved.endsWith('离开前'), saved);

    await page.locator('.ant-layout-sider').getByText('每日笔记', { exact: true }).click();
    await daily.getByText('已保存').waitFor();
    await daily.locator('.ProseMirror').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('不要了');
    await page.locator('.ant-layout-sider').getByText('首页', { exact: true }).click();
    await answer(page, '不保存');
    await page.locator('[data-page="DashboardPage"]').waitFor();
    assert.equal(await stored(), saved);
    assert.notEqual(saved, before);
  });

  it('several images inserted at once are all kept, in order; a failed one leaves the others', async () => {
    const note = await call(page, 'createNote', { title: '多张图片', content: '开头', folder_id: null });
    await openNote(page, note.id);
    const body = editorOf(page, note.id);
    await body.click();
    await page.keyboard.press('Control+End');

    // Two PNGs in one paste.
    await page.evaluate((pictures) => {
      const data = new DataTransfer();
      pictures.forEach((b64, i) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        data.items.add(new File([bytes], `paste${i}.png`, { type: 'image/png' }));
      });
      const paste = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
      document.querySelector('.ProseMirror').dispatchEvent(paste);
    }, [png(40, 8).toString('base64'), png(50, 8).toString('base64')]);
    await page.waitForFunction(() => document.querySelectorAll('.ProseMirror img').length === 2);
    assert.deepEqual(await naturalWidths(body.locator('img')), [40, 50]);

    // Three files chosen with the toolbar's button go after them.
    await page.getByRole('button', { name: '插入图片' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.ProseMirror img').length === 5);
    assert.deepEqual(await naturalWidths(body.locator('img')), [40, 50, 10, 20, 30]);

    // Three more, the middle one missing: it is reported, the other two are kept.
    await page.getByRole('button', { name: '插入图片' }).click();
    await page.getByText(/^图片插入失败: /).first().waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.ProseMirror img').length === 7);
    assert.deepEqual(await naturalWidths(body.locator('img')), [40, 50, 10, 20, 30, 30, 10]);
    assert.equal(await body.locator('p').first().innerText(), '开头');

    await page.keyboard.press('Control+s');
    await page.getByText('保存成功').first().waitFor();
    assert.equal(((await call(page, 'getNote', note.id)).content.match(/<img /g) ?? []).length, 7);
  });

  it('on a long note Ctrl+End, Ctrl+Home, Page Down/Up and select-all act on the whole note', async () => {
    const blocks = Array.from({ length: 3000 }, (_, i) => (i % 10 === 0 ? `## 标题 ${i}` : `第 ${i} 段，一些文字 some words ${i}.`));
    const note = await call(page, 'createNote', { title: '长笔记', content: blocks.join('\n\n'), folder_id: null });
    await openNote(page, note.id);
    const body = editorOf(page, note.id);
    await body.locator('p').first().click();

    // The top-level block the caret is in, and whether the selection is empty, as the editor holds them.
    const caret = () =>
      page.evaluate(() => {
        const { state } = document.querySelector('.ProseMirror').editor;
        const { head, empty } = state.selection;
        return { block: state.doc.resolve(head).index(0), empty, blocks: state.doc.childCount };
      });
    const waitCaret = (test, arg) =>
      page.waitForFunction(
        ([test, arg]) => {
          const { state } = document.querySelector('.ProseMirror').editor;
          const block = state.doc.resolve(state.selection.head).index(0);
          // The page's policy allows no eval: the comparison is one of two, by name.
          return test === 'below' ? block > arg : block <= arg + 1;
        },
        [test, arg],
      );

    await page.keyboard.press('Control+End');
    await page.keyboard.type('尾');
    assert.equal(await body.locator(':scope > *').last().innerText(), '第 2999 段，一些文字 some words 2999.尾');

    await page.keyboard.press('Control+Home');
    await page.keyboard.type('头');
    assert.equal(await body.locator(':scope > *').first().innerText(), '头标题 0');

    await page.keyboard.press('PageDown');
    await page.waitForFunction(() => document.querySelector('.editor-body').scrollTop > 0);
    await waitCaret('below', 3);
    const down = await caret();
    assert.ok(down.empty);
    await page.keyboard.press('PageDown');
    await waitCaret('below', down.block);
    await page.keyboard.press('PageUp');
    await waitCaret('back', down.block);
    // The caret is in a block on screen, and typing goes there.
    const inView = await page.evaluate(() => {
      const r = window.getSelection().getRangeAt(0).getBoundingClientRect();
      const box = document.querySelector('.editor-body').getBoundingClientRect();
      return r.top >= box.top && r.bottom <= box.bottom;
    });
    assert.ok(inView);

    const before = await caret();
    await page.keyboard.press('Shift+Control+End');
    const selected = await page.evaluate(() => {
      const { state } = document.querySelector('.ProseMirror').editor;
      return state.doc.textBetween(state.selection.from, state.selection.to, '\n');
    });
    assert.ok(selected.endsWith('2999.尾'));
    assert.ok(selected.split('\n').length >= before.blocks - before.block - 1);

    await page.keyboard.press('Control+a');
    await page.keyboard.type('全新');
    assert.equal(await body.innerText(), '全新');
  });

  it('a note opened from Ctrl+K takes the typing at once', async () => {
    const note = await call(page, 'createNote', { title: '键盘打开的笔记', content: '开头', folder_id: null });
    await page.evaluate(() => (window.location.hash = '#/notes'));
    await page.keyboard.press('Control+k');
    await page.locator('[data-command-palette] input').fill('键盘打开的笔记');
    await page.locator('[data-palette-item="note"]').first().waitFor();
    await page.keyboard.press('Enter');
    await page.waitForFunction((id) => document.activeElement?.closest(`[data-note-editor="${id}"] .ProseMirror`), note.id);
    await page.keyboard.type('字');
    assert.match(await editorOf(page, note.id).innerText(), /字/);
  });

  it('focus mode keeps the top bar with its buttons in the window', async () => {
    const note = await call(page, 'createNote', { title: '专注', content: '正文', folder_id: null });
    await openNote(page, note.id);
    await page.getByRole('button', { name: '专注模式', exact: true }).click();
    const exit = page.getByRole('button', { name: '退出专注模式', exact: true });
    await exit.waitFor();
    for (const button of [exit, page.getByRole('button', { name: spaced('保存') }), page.getByRole('button', { name: spaced('删除') })]) {
      const box = await button.boundingBox();
      assert.ok(box && box.y >= 0, `the button is ${box?.y} px from the top`);
    }
    const bar = await page.locator('.editor-topbar').boundingBox();
    assert.ok(bar.y >= 0);
    await exit.click();
    await page.getByRole('button', { name: '专注模式', exact: true }).waitFor();
  });
});
