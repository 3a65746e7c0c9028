// Helpers for the editor's tests (imported by tests only). jsdom lays nothing out, so ranges
// get empty rectangles; typing goes through the editor's text-input handling as a key would.

import { afterEach } from 'vitest';
import { Editor } from '@tiptap/core';
import { EditorState } from '@tiptap/pm/state';
import type { Node as PmNode } from '@tiptap/pm/model';
import type { EditorView } from '@tiptap/pm/view';
import type { FakeShell } from '../test/fakeShell';
import { createEditorExtensions, getMarkdown, type EditorExtensionOptions } from './extensions';
import { readBack, readMarkdown } from './markdown/read';

const emptyRect = () => new DOMRect(0, 0, 0, 0);
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
for (const proto of [Range.prototype, Element.prototype]) {
  proto.getBoundingClientRect ??= emptyRect;
  proto.getClientRects ??= emptyRects;
}
if (!document.elementFromPoint) document.elementFromPoint = () => null;

const withDocument = (editor: Editor, doc: PmNode) =>
  editor.view.updateState(EditorState.create({ doc, plugins: editor.state.plugins }));

/**
 * An editor without a view of its own on the page, for the reader and writer: `content` is read
 * as Markdown without its source kept, so that the writer writes every block.
 */
export function headlessEditor(content: string, options: EditorExtensionOptions = {}): Editor {
  const editor = new Editor({ extensions: createEditorExtensions(options), content: '' });
  const nodes = content ? readBack(editor, content) : [];
  if (nodes.length) withDocument(editor, editor.schema.topNodeType.create(null, nodes));
  return editor;
}

/** A headless editor holding `source` as a note is loaded (read with its source map). */
export function loadedEditor(source: string): Editor {
  const editor = headlessEditor('');
  withDocument(editor, readMarkdown(editor, source));
  return editor;
}

/** Editors for one test file: each one made through these is destroyed after its test. */
export function testEditors(): { opened: (source: string) => Editor; headless: (content?: string) => Editor } {
  const made: Editor[] = [];
  afterEach(() => made.splice(0).forEach((e) => e.destroy()));
  const keep = (editor: Editor) => {
    made.push(editor);
    return editor;
  };
  return { opened: (source) => keep(loadedEditor(source)), headless: (content = '') => keep(headlessEditor(content)) };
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

function rng(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

const WORDS = ['a', 'word', '中文', '*', '_', '__x__', '`', '[', ']', '[[T]]', '<', '>', '&', '&amp;', '|', '\\', '#', '- ', '+ ', '1. ', '~~', '==', '!', '(x)', 'http://e.com', 'a_b', ' ', '  ', '"q"'];
const MARKS = ['strong', 'em', 's', 'code', 'u', 'mark', 'a'];

/** A random document of everything the editor holds, with the characters Markdown cares about in its text, as HTML. */
export function randomDocument(seed: number): string {
  const r = rng(seed);
  const pick = <T,>(xs: T[]) => xs[Math.floor(r() * xs.length)];
  const esc = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const inline = (depth = 0): string => {
    let out = '';
    const n = 1 + Math.floor(r() * 4);
    for (let i = 0; i < n; i++) {
      const x = r();
      if (x < 0.55 || depth > 1) out += esc(pick(WORDS)) + (r() < 0.5 ? ' ' : '');
      else if (x < 0.9) {
        const m = pick(MARKS);
        const inner = m === 'code' ? esc(pick(WORDS)) : inline(depth + 1);
        out += m === 'a' ? `<a href="https://x.org/${Math.floor(r() * 9)}">${inner}</a>` : `<${m}>${inner}</${m}>`;
      } else out += '<br>';
    }
    return out;
  };
  const align = () => (r() < 0.15 ? ` style="text-align:${pick(['center', 'right', 'justify'])}"` : '');
  const list = (depth: number): string => {
    const kind = pick(['ul', 'ol', 'task']);
    const items = Array.from({ length: 1 + Math.floor(r() * 3) }, () => {
      const nested = depth < 2 && r() < 0.3 ? list(depth + 1) : '';
      const body = `<p${align()}>${inline()}</p>${nested}`;
      return kind === 'task' ? `<li data-type="taskItem" data-checked="${r() < 0.5}">${body}</li>` : `<li>${body}</li>`;
    }).join('');
    if (kind === 'task') return `<ul data-type="taskList">${items}</ul>`;
    return kind === 'ol' && r() < 0.3 ? `<ol start="${2 + Math.floor(r() * 9)}">${items}</ol>` : `<${kind}>${items}</${kind}>`;
  };
  const block = (): string => {
    const x = r();
    if (x < 0.3) return `<p${align()}>${inline()}</p>`;
    if (x < 0.4) return `<h${1 + Math.floor(r() * 3)}${align()}>${inline()}</h1>`;
    if (x < 0.6) return list(0);
    if (x < 0.67) return `<blockquote><p>${inline()}</p>${r() < 0.5 ? list(1) : ''}</blockquote>`;
    if (x < 0.74) return `<pre><code${r() < 0.5 ? ' class="language-js"' : ''}>${esc(pick(WORDS))}\n${esc('```')}\n\n  x</code></pre>`;
    if (x < 0.84) {
      const cell = (t: string) => `<${t}><p${r() < 0.1 ? align() : ''}>${inline(1)}</p></${t}>`;
      const rows = Array.from({ length: 1 + Math.floor(r() * 2) }, () => `<tr>${cell('td')}${cell('td')}</tr>`).join('');
      return `<table><tr>${cell('th')}${cell('th')}</tr>${rows}</table>`;
    }
    if (x < 0.9) return `<img src="/asset/p${Math.floor(r() * 9)}.png"${r() < 0.5 ? ' width="120"' : ''}>`;
    if (x < 0.95) return '<hr>';
    return '<p></p>';
  };
  return Array.from({ length: 2 + Math.floor(r() * 6) }, block).join('');
}
