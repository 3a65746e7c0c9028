// Real Markdown documents of many kinds (tests/fixtures/markdown-corpus, sources in its NOTICE)
// opened in the editor and saved three ways: edited and put back as it was, with one word typed
// at the end, and with one word typed in the middle of a paragraph. One browser and one server
// for all of them. ONLY=<file> runs one document.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { call, openSession } from './harness.mjs';
import { openNote } from './support/editor.mjs';

const corpus = join(dirname(fileURLToPath(import.meta.url)), '../fixtures/markdown-corpus');
const files = readdirSync(corpus)
  .filter((f) => f.endsWith('.md') && (!process.env.ONLY || f === process.env.ONLY))
  .sort();
const WORD = 'zqxv';

/** The stretch of `before` that `after` replaced, and what replaced it. */
function difference(before, after) {
  let a = 0;
  while (a < before.length && a < after.length && before[a] === after[a]) a++;
  let b = 0;
  while (b < before.length - a && b < after.length - a && before.at(-1 - b) === after.at(-1 - b)) b++;
  return { removed: before.slice(a, before.length - b), added: after.slice(a, after.length - b) };
}

describe('real Markdown documents keep everything that is not edited', () => {
  let session;
  before(async () => {
    session = await openSession('markdown-corpus');
    await session.page.setViewportSize({ width: 1280, height: 800 });
  });
  after(async () => session?.close());

  /** Puts the caret where `where` says (in the page), then types `text` as keys. */
  async function typeAt(id, where, text) {
    const { page } = session;
    const placed = await page.evaluate(
      ([id, where]) => {
        const editor = document.querySelector(`[data-note-editor="${id}"] .ProseMirror`).editor;
        if (where === 'end') return editor.commands.focus('end');
        // After a blank in the middle of the first paragraph that has one.
        let pos = -1;
        editor.state.doc.forEach((node, offset) => {
          if (pos >= 0 || node.type.name !== 'paragraph') return;
          node.forEach((child, o) => {
            const i = child.isText ? child.text.indexOf(' ', Math.floor(child.text.length / 2)) : -1;
            if (pos < 0 && i > 0 && child.marks.length === 0) pos = offset + 1 + o + i + 1;
          });
        });
        return pos >= 0 && editor.commands.focus(pos);
      },
      [id, where],
    );
    if (!placed) return false;
    // The editor takes the focus a frame later; keys sent before that go nowhere.
    await page.waitForFunction((id) => document.activeElement?.closest(`[data-note-editor="${id}"]`), id);
    await page.keyboard.type(text);
    return true;
  }

  /** Saves with Ctrl+S, which must not ask anything, and gives the stored text. */
  async function save(id) {
    const { page } = session;
    await page.getByText('未保存').waitFor();
    await page.keyboard.press('Control+s');
    await page.getByText('未保存').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.ant-modal-confirm').count(), 0, 'a save that loses nothing asks nothing');
    return (await call(page, 'getNote', id)).content;
  }

  it(`all ${files.length} documents`, { timeout: 900_000 }, async () => {
    assert.ok(process.env.ONLY || files.length >= 40);
    const { page } = session;
    const failures = [];
    for (const file of files) {
      const source = readFileSync(join(corpus, file), 'utf8');
      try {
        const note = await call(page, 'createNote', { title: file, content: source, folder_id: null });
        await openNote(page, note.id);

        // Typed and taken back: nothing to save, and a save leaves the text byte for byte.
        await typeAt(note.id, 'end', 'x');
        await page.keyboard.press('Backspace');
        await page.keyboard.press('Control+s');
        assert.equal((await call(page, 'getNote', note.id)).content, source, 'unchanged');

        // One word at the end: the stored text differs by exactly that word.
        await typeAt(note.id, 'end', ` ${WORD}`);
        const ended = await save(note.id);
        assert.equal(ended.split(` ${WORD}`).length, 2, 'the word is there once');
        assert.equal(ended.replace(` ${WORD}`, ''), source, 'nothing else changed');

        // One word in the middle of a paragraph: only that paragraph changes.
        await openNote(page, note.id);
        if (await typeAt(note.id, 'middle', `${WORD} `)) {
          const middle = await save(note.id);
          const { removed, added } = difference(ended, middle);
          assert.ok(added.includes(WORD), 'the word is there');
          for (const side of [removed, added]) assert.doesNotMatch(side, /\n[ \t]*\n/, 'the change stays inside one paragraph');
        }
      } catch (e) {
        failures.push(`${file}: ${e.message.split('\n')[0]}`);
      }
    }
    assert.deepEqual(failures, []);
    assert.deepEqual(session.problems, []);
  });
});
