import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { EditorState } from '@tiptap/pm/state';
import { getMarkdown } from '../extensions';
import { readMarkdown } from '../markdownSource';
import { headlessEditor, typeText } from '../testUtils';

const editors: Editor[] = [];
afterEach(() => editors.splice(0).forEach((e) => e.destroy()));

function opened(source: string): Editor {
  const editor = headlessEditor('');
  editors.push(editor);
  editor.view.updateState(EditorState.create({ doc: readMarkdown(editor, source), plugins: editor.state.plugins }));
  return editor;
}

/** The position right after the first text `text` in the document (outside any mark). */
function after(ed: Editor, text: string): number {
  let pos = -1;
  ed.state.doc.descendants((node, p) => {
    if (pos >= 0 || !node.isText) return pos < 0;
    const i = node.text!.indexOf(text);
    if (i >= 0 && !node.marks.length) pos = p + i + text.length;
    return false;
  });
  return pos;
}

/** `chars` characters of words. */
const filler = (chars: number) => {
  let out = '';
  for (let i = 0; out.length < chars; i++) out += `word${i % 97} `;
  return out.slice(0, chars);
};

// The text beside the caret also stands, written otherwise, in a link's title: the letter goes
// where the text is, whatever the block's size.
describe('a letter typed after text written with an entity', () => {
  const paragraph = (() => {
    const head = `Intro [x](u "abcdefghijklmnop") `;
    const tail = ` abcdefghijklmno&#112; end.`;
    return `${head}${filler(65_055 - head.length - tail.length)}${tail}\n`;
  })();
  const table = (() => {
    const top = '| a | b |\n|---|---|\n| [x](u "AT&T") | one |\n';
    const last = '| AT&amp;T more | z |\n';
    const row = '| cell | text |\n';
    let rows = '';
    while (top.length + rows.length + 2 * row.length + last.length <= 58_449) rows += row;
    const pad = 58_449 - top.length - rows.length - row.length - last.length;
    return `${top}${rows}| cell${'e'.repeat(pad)} | text |\n${last}`;
  })();

  it.each([
    ['a paragraph of 65,055 characters', paragraph, 'abcdefghijklmnop', 'abcdefghijklmno&#112;'],
    ['a pipe table of 58,449 characters', table, 'AT&T', 'AT&amp;T'],
  ])('in %s', (_name, source, text, written) => {
    const ed = opened(source);
    ed.commands.setTextSelection(after(ed, text));
    typeText(ed.view, 'Z');
    const at = source.lastIndexOf(written) + written.length;
    expect(getMarkdown(ed)).toBe(`${source.slice(0, at)}Z${source.slice(at)}`);
  });
});
