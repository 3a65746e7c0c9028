// Helpers for the editor's tests (imported by tests only). jsdom lays nothing out, so ranges
// get empty rectangles; typing goes through the editor's text-input handling as a key would.

import { Editor } from '@tiptap/core';
import type { EditorView } from '@tiptap/pm/view';
import type { FakeShell } from '../test/fakeShell';
import { createEditorExtensions, getMarkdown, type EditorExtensionOptions } from './extensions';

const emptyRect = () => new DOMRect(0, 0, 0, 0);
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
for (const proto of [Range.prototype, Element.prototype]) {
  proto.getBoundingClientRect ??= emptyRect;
  proto.getClientRects ??= emptyRects;
}
if (!document.elementFromPoint) document.elementFromPoint = () => null;

/** An editor without a view of its own on the page, for the reader and writer. */
export function headlessEditor(content: string, options: EditorExtensionOptions = {}): Editor {
  return new Editor({ extensions: createEditorExtensions(options), content });
}

/** One pass through the reader and the writer. */
export function roundTrip(markdown: string): string {
  const editor = headlessEditor(markdown);
  try {
    return getMarkdown(editor);
  } finally {
    editor.destroy();
  }
}

/** Types `text` at the cursor one character at a time, input rules included. */
export function typeText(view: EditorView, text: string): void {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const handled = view.someProp('handleTextInput', (f) => f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)));
    if (!handled) view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}

/** A key press on the editor, as the keyboard would send it. */
export function pressKey(view: EditorView, key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  view.dom.dispatchEvent(event);
  return event;
}

/**
 * Holds the calls of `cmd` unanswered (the other commands are answered as usual): `held` lists
 * their frame ids, `answer` replies to one, as the back end does when the work has ended.
 */
export function holdCalls(shell: FakeShell, cmd: string) {
  const held: number[] = [];
  const send = shell.send.bind(shell);
  shell.send = (text: string) => {
    const frame = JSON.parse(text) as { cmd?: string; id: number };
    if (frame.cmd !== cmd) return send(text);
    shell.sent.push(frame);
    held.push(frame.id);
  };
  const answer = (id: number, value: unknown = null) => shell.push({ kind: 'reply', id, ok: true, value });
  return { held, answer };
}
