// A note opened from the keyboard (the command palette) gets the caret in its text, so typing
// goes on at once instead of into whatever button had the focus.

let pending: number | null = null;

export function focusEditorWhenOpened(noteId: number): void {
  pending = noteId;
}

/** Puts the caret into note `noteId`'s text when that was asked for; waits for the editor to draw. */
export function takeEditorFocus(noteId: number): void {
  if (pending !== noteId) return;
  pending = null;
  let frames = 0;
  const tryFocus = () => {
    const body = document.querySelector<HTMLElement>(`[data-note-editor="${noteId}"] .ProseMirror`);
    if (body) body.focus();
    else if (++frames < 120) requestAnimationFrame(tryFocus);
  };
  requestAnimationFrame(tryFocus);
}
