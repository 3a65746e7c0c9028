// The note editor page as the browser tests drive it.

/** The editable area of the editor showing note `id`. */
export const editorOf = (page, id) => page.locator(`[data-note-editor="${id}"] .ProseMirror`);

/** Opens note `id` in the editor page, read afresh from the back end. */
export async function openNote(page, id) {
  // Another route first, so that the note is read afresh from the back end.
  await page.evaluate(() => (window.location.hash = '#/daily'));
  await page.locator('[data-daily]').waitFor();
  await page.evaluate((id) => (window.location.hash = `#/notes/${id}`), id);
  await editorOf(page, id).waitFor();
}
