import { describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { lostOnSave } from './lossCheck';
import { getMarkdown } from '../extensions';
import { testEditors, typeText } from '../testUtils';

const { opened } = testEditors();

/** Where the first text `word` starts (or ends), in a text node. */
function find(ed: Editor, word: string, end = false): number {
  let at = -1;
  ed.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(word)) at = pos + node.text!.indexOf(word) + (end ? word.length : 0);
    return at < 0;
  });
  if (at < 0) throw new Error(`no ${word}`);
  return at;
}

type Edit = (ed: Editor) => void;
/** Bold on `word`: the block is written afresh. */
const bold = (word: string): Edit => (ed) => {
  const from = find(ed, word);
  ed.chain().setTextSelection({ from, to: from + word.length }).toggleBold().run();
};
/** `text` typed right after `word`. */
const typed = (word: string, text: string): Edit => (ed) => {
  ed.commands.setTextSelection(find(ed, word, true));
  typeText(ed.view, text);
};
/** `word` taken away, then bold on `other`. */
const cutThenBold = (word: string, other: string): Edit => (ed) => {
  const from = find(ed, word);
  ed.commands.deleteRange({ from, to: from + word.length });
  bold(other)(ed);
};
/** A line break made after `word` (Shift+Enter). */
const breakAfter = (word: string): Edit => (ed) => {
  ed.chain().setTextSelection(find(ed, word, true)).setHardBreak().run();
};

// The shortest form of each construct, in a block written afresh by the edit: what the edit
// did not touch stays as the note wrote it, and nothing is lost unasked.
describe('a block written afresh keeps how the note wrote it', () => {
  it.each<[string, string, Edit, string]>([
    ['<br> in a paragraph', 'one<br>two words\n', bold('words'), 'one<br>two **words**\n'],
    ['<br> at the ends of list items', '* one<br><br>\n* two words\n', typed('two', ' zqx'), '* one<br><br>\n* two zqx words\n'],
    ['a callout', '> [!NOTE]\n> Some words\n', bold('words'), '> [!NOTE]\n> Some **words**\n'],
    ['a callout with a title', '> [!note] Title\n> Some words\n', bold('words'), '> [!note] Title\n> Some **words**\n'],
    ['a footnote reference', 'A claim[^1] words.\n\n[^1]: The source.\n', bold('words'), 'A claim[^1] **words**.\n\n[^1]: The source.\n'],
    ['a footnote reference whose definition is an address', 'A claim[^1] words.\n\n[^1]: https://x.y/\n', bold('words'), 'A claim[^1] **words**.\n\n[^1]: https://x.y/\n'],
    ['a fenced code block\'s info string, in a list written afresh', '* a words\n\n  ```js title="a.js"\n  let a\n  ```\n', bold('words'), '* a **words**\n\n  ```js title="a.js"\n  let a\n  ```\n'],
    ['a thematic break of stars in a list', '* a words\n\n  ***\n', bold('words'), '* a **words**\n\n  ***\n'],
    ['a thematic break of spaced dashes in a list', '* a words\n\n  - - -\n', bold('words'), '* a **words**\n\n  - - -\n'],
    ['a thematic break of underscores in a quote', '> a words\n>\n> ___\n', bold('words'), '> a **words**\n>\n> ___\n'],
    ['a break of two blanks in a paragraph', 'one  \ntwo words\n', bold('words'), 'one  \ntwo **words**\n'],
    ['a break of two blanks in a list item', '* one  \n  two words\n', bold('words'), '* one  \n  two **words**\n'],
    ['a break at a line end in a quote', '> one  \n> two words\n', bold('words'), '> one  \n> two **words**\n'],
    ['a break of blanks in a paragraph read through HTML', 'a <u>b</u>  \nc words\n', bold('words'), 'a <u>b</u>  \nc **words**\n'],
    ['breaks of each form in one paragraph', 'a  \nb\\\nc   \n**d**  \nwords\n', bold('words'), 'a  \nb\\\nc   \n**d**  \n**words**\n'],
    ['a break made beside one of blanks', 'one  \ntwo words\n', breakAfter('two'), 'one  \ntwo\\\nwords\n'],
    ['a break of blanks after a blank', 'one two  \nthree words\n', cutThenBold('two', 'words'), 'one \\\nthree **words**\n'],
    ['CR LF line ends', 'one\r\n\r\n* two words\r\n* three\r\n\r\nnext\r\n', bold('words'), 'one\r\n\r\n* two **words**\r\n* three\r\n\r\nnext\r\n'],
  ])('%s', (_name, source, edit, expected) => {
    const ed = opened(source);
    edit(ed);
    expect(getMarkdown(ed)).toBe(expected);
    expect(lostOnSave(ed)).toEqual([]);
  });

  it('a footnote definition is kept as its text', () => {
    const ed = opened('A claim[^1].\n\n[^1]: The source words.\n');
    expect(ed.state.doc.child(1).type.name).toBe('markdownSource');
  });
});

describe('a paste of plain text', () => {
  it('is inserted as its text, not read as Markdown or HTML', () => {
    const ed = opened('Start\n');
    ed.commands.setTextSelection(find(ed, 'Start', true));
    // jsdom has no clipboard events; the editor reads only the text here.
    ed.view.pasteText(' **b** <b>tags</b> <div>x</div>', new Event('paste') as ClipboardEvent);
    const para = ed.state.doc.child(0);
    expect(para.textContent).toBe('Start **b** <b>tags</b> <div>x</div>');
    expect(para.content.content.every((n) => !n.marks.length)).toBe(true);
  });
});

/** The link taken off `word` (Ctrl+K, remove): the block is written afresh. */
const unlink = (word: string): Edit => (ed) => {
  const from = find(ed, word);
  ed.chain().setTextSelection({ from, to: from + word.length }).unsetLink().run();
};

// Bullets, delimiters and the blanks around them, as the note wrote them; where the writer
// cannot write them so, the save asks first.
describe('a list written afresh keeps its markers', () => {
  it.each<[string, string, Edit, string]>([
    ['nested star bullets, a link taken off', '* Top item\n  * Nested [a link!](https://e.x/)\n  * Another\n* Last\n', unlink('a link!'), '* Top item\n  * Nested a link!\n  * Another\n* Last\n'],
    ['plus bullets', '+ a\n+ b words\n', bold('words'), '+ a\n+ b **words**\n'],
    ['blanks after the bullet', '*   a\n*   b words\n', bold('words'), '*   a\n*   b **words**\n'],
    ['a list nested by four blanks', '* a\n    * b words\n', bold('words'), '* a\n    * b **words**\n'],
    ['an indented list', '  - a\n  - b words\n', bold('words'), '  - a\n  - b **words**\n'],
    ['numbers closed by a parenthesis', '1) a\n2) b words\n', bold('words'), '1) a\n2) b **words**\n'],
    ['blanks around numbers', '  1.  a\n  2.  b words\n', bold('words'), '  1.  a\n  2.  b **words**\n'],
    ['every number the first one', '1. a\n1. b\n1. c words\n', bold('words'), '1. a\n1. b\n1. c **words**\n'],
    ['every number the first one, of two widths', '10) a\n10) b words\n', bold('words'), '10) a\n10) b **words**\n'],
    ['numbers from 0', '0. a\n1. b words\n', bold('words'), '0. a\n1. b **words**\n'],
    ['numbers of two widths, aligned', ' 9. a\n10. b words\n', bold('words'), ' 9. a\n10. b **words**\n'],
    ['an ordered list in a bullet list', '* a\n  1) b words\n', bold('words'), '* a\n  1) b **words**\n'],
    ['a list in a quote', '> + a\n>   + b words\n', bold('words'), '> + a\n>   + b **words**\n'],
    ['a task list', '* [ ] a\n* [x] b words\n', bold('words'), '* [ ] a\n* [x] b **words**\n'],
    ['two lists in a row', '* a words\n\n- b\n', bold('words'), '* a **words**\n\n- b\n'],
  ])('%s', (_name, source, edit, expected) => {
    const ed = opened(source);
    edit(ed);
    expect(getMarkdown(ed)).toBe(expected);
    expect(lostOnSave(ed)).toEqual([]);
  });

  it.each<[string, string, string]>([
    ['a tab after the bullet', '*\tone   \n\ttwo words\n', '* one   \n  two **words**\n'],
    ['numbers neither counted nor the same', '1. a\n3. b words\n', '1. a\n2. b **words**\n'],
    ['numbers of two widths, not aligned', '9. a\n10. b words\n', ' 9. a\n10. b **words**\n'],
  ])('%s: the save asks first', (_name, source, expected) => {
    const ed = opened(source);
    bold('words')(ed);
    expect(getMarkdown(ed)).toBe(expected);
    expect(lostOnSave(ed)).toEqual(['listForm']);
  });
});

// Only the list edited is written afresh: the lines around it and the lists beside it stay.
describe('around a list written afresh', () => {
  it.each<[string, string, string]>([
    ['blank lines before and after it', '\n\nPara\n\n\n\n* a words\n\n\n\nNext\n', '\n\nPara\n\n\n\n* a **words**\n\n\n\nNext\n'],
    ['blank lines before it, first in the note', '\n\n* a words\n\n\nNext\n', '\n\n* a **words**\n\n\nNext\n'],
    ['a bullet list after it', '* a words\n\n\n- b\n-  c\n', '* a **words**\n\n\n- b\n-  c\n'],
    ['an ordered list after it', '1. a words\n\n1) b\n1) c\n', '1. a **words**\n\n1) b\n1) c\n'],
    ['a bullet list before it', '- b\n-  c\n\n* a words\n', '- b\n-  c\n\n* a **words**\n'],
  ])('%s', (_name, source, expected) => {
    const ed = opened(source);
    bold('words')(ed);
    expect(getMarkdown(ed)).toBe(expected);
    expect(lostOnSave(ed)).toEqual([]);
  });
});

// The schema's list items start with a paragraph: an item that starts with a block would be read
// with that block moved out of the list, and the next save would write it there.
describe('a list whose item starts with a block', () => {
  it.each([
    ['a nested list', '* a\n* * b\n'],
    ['a quote', '- > q\n- b\n'],
    ['a fenced code block', '- a\n- ```\n  x\n  ```\n'],
    ['a nested list deeper down', '- a\n  - - b\n'],
  ])('(%s) is kept as its text, and an edit elsewhere leaves it as written', (_name, source) => {
    const ed = opened(`Before.\n\n${source}\nAfter.\n`);
    expect(ed.state.doc.child(1).type.name).toBe('markdownSource');
    bold('Before')(ed);
    expect(getMarkdown(ed)).toBe(`**Before**.\n\n${source}\nAfter.\n`);
  });
});
