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

/** A button label as the kit draws it: it spaces out two-character labels ("保 存"). */
export const spaced = (label) => new RegExp(`^${[...label].join('\\s*')}$`);

/** Clicks one answer of the question marked `marker` and waits for the question to go. */
export async function answerQuestion(page, marker, choice) {
  const question = page.locator(`[${marker}]`);
  await question.waitFor();
  await question.getByRole('button', { name: spaced(choice) }).click();
  await question.waitFor({ state: 'detached' });
}

/** Opens note `id` and types `text` at its end. */
export async function typeAtEnd(page, id, text) {
  await openNote(page, id);
  await editorOf(page, id).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}
