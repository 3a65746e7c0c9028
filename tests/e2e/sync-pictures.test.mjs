// A snapshot made where the data folder has one path and imported where it has another: the
// notes name their pictures by the first folder's path, and still show them.

import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, openSession, tempDir } from './harness.mjs';
import { editorOf, openNote } from './support/editor.mjs';
import { png } from './support/files.mjs';

const FULL = { notes: true, images: true, pdfs: true, sources: true, settings: true };

describe('pictures of a library imported into another data folder', () => {
  let work;
  let first;
  let second;

  before(async () => {
    work = tempDir('pictures-work');
    first = await openSession('pictures-a');
    second = await openSession('pictures-b');
  });

  after(async () => {
    await first?.close();
    await second?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('shows every picture', async () => {
    const widths = [12, 17];
    const urls = widths.map((w) => {
      const file = join(first.dataDir, 'lw_assets', 'images', '5', `w${w}.png`);
      mkdirSync(join(first.dataDir, 'lw_assets', 'images', '5'), { recursive: true });
      writeFileSync(file, png(w, 6));
      return `/asset/${encodeURIComponent(file)}`;
    });
    const note = await call(first.page, 'createNote', {
      title: '带图的笔记',
      content: urls.map((u, i) => `![p${i}](${u})`).join('\n\n'),
      folder_id: null,
    });
    const zip = join(work, 'snap.zip');
    await call(first.page, 'syncExportToFile', FULL, zip);

    await call(second.page, 'syncImportFromFile', zip, 'overwrite');
    await openNote(second.page, note.id);
    const images = editorOf(second.page, note.id).locator('img');
    await images.nth(widths.length - 1).waitFor();
    const shown = await images.evaluateAll((imgs) =>
      Promise.all(imgs.map((img) => (img.complete ? img.naturalWidth : new Promise((r) => ((img.onload = () => r(img.naturalWidth)), (img.onerror = () => r(0))))))),
    );
    assert.deepEqual(shown, widths);
    // The stored text still names the first folder.
    assert.equal((await call(second.page, 'getNote', note.id)).content.includes(encodeURIComponent(first.dataDir)), true);
  });
});
