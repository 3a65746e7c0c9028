import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { TextSelection } from '@tiptap/pm/state';
import { differences, pmFeatures } from './contentFeatures';
import { lostOnSave } from './lossCheck';
import { getMarkdown } from '../extensions';
import { readMarkdown } from './read';
import { testEditors, pressKey, randomDocument, roundTrip, typeText } from '../testUtils';

const { opened, headless } = testEditors();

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

// ---------------------------------------------------------------------------------------------
// Edits at random places of real and generated notes

function rng(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

const corpus = join(import.meta.dirname, '../../../../tests/fixtures/markdown-corpus');
const CJK = '中文的段落，含有**加粗**与`代码`。😀 表情 &amp; 实体 \\* 转义';

/** Generated notes: long blocks, tables, lists, quotes, CJK, emoji, entities and escapes. */
function generated(): [string, string][] {
  const long = (n: number) => `${filler(n - 40)} **bold** &amp; \\_x\\_ 😀 end.\n`;
  return [
    ['a block of 60,000 characters', `# Long\n\n${long(60_000)}\nAfter.\n`],
    ['a block of 200,000 characters', `${long(200_000)}`],
    ['tables, lists and quotes', `| a | b |\n|---|---|\n| one two | [l](u) \\| x |\n\n* item one\n* item *two* three\n\n> quoted words\n> more words\n\n1. first\n2. second\n`],
    ['CJK, emoji, entities and escapes', `${CJK}\n\n- ${CJK}\n\n> ${CJK}\n`],
    ...[3, 7, 11].map((seed): [string, string] => [`generated ${seed}`, roundTrip(randomDocument(seed))]),
  ];
}

const documents: [string, string][] = [
  ...readdirSync(corpus)
    .filter((f) => f.endsWith('.md'))
    .sort()
    .filter((_, i) => i % 4 === 0)
    .map((f): [string, string] => [f, readFileSync(join(corpus, f), 'utf8')]),
  ...generated(),
];

/** A word of the document's text found once in its source and once in its text: a place inside it in each. */
function uniqueWord(ed: Editor, source: string, r: () => number): { pos: number; offset: number } | null {
  const words: { pos: number; word: string }[] = [];
  const seen = new Map<string, number>();
  ed.state.doc.descendants((node, p) => {
    if (!node.isText) return true;
    for (const m of node.text!.matchAll(/[A-Za-z]{6,}/g)) {
      seen.set(m[0], (seen.get(m[0]) ?? 0) + 1);
      if (words.length < 400) words.push({ pos: p + m.index + 3, word: m[0] });
    }
    return false;
  });
  const options = words.filter((w) => seen.get(w.word) === 1 && source.split(w.word).length === 2);
  if (!options.length) return null;
  const pick = options[Math.floor(r() * options.length)];
  return { pos: pick.pos, offset: source.indexOf(pick.word) + 3 };
}

/** A text position of the document picked at random. */
function textPosition(ed: Editor, r: () => number): number {
  const positions: number[] = [];
  ed.state.doc.descendants((node, p) => {
    // Source blocks are Markdown typed as it is: whatever is typed there is what is stored.
    if (node.type.name === 'markdownSource') return false;
    if (node.isText && positions.length < 2000) positions.push(p + Math.floor(r() * node.text!.length));
    return true;
  });
  return positions.length ? positions[Math.floor(r() * positions.length)] : 1;
}

/** The top-level nodes of `doc`. */
const blocksOf = (doc: PmNode) => {
  const out: PmNode[] = [];
  doc.forEach((n) => out.push(n));
  return out;
};

/** What the stored Markdown would lose of what the editor holds, read as a note is opened: none, or the save asks first. */
function silentLoss(ed: Editor, written: string): string[] {
  const reader = headless();
  const lost = differences(pmFeatures(blocksOf(ed.state.doc)), pmFeatures(blocksOf(readMarkdown(reader, written))));
  return lost.length && !lostOnSave(ed).length ? lost : [];
}

function undoAll(ed: Editor): void {
  for (let i = 0; i < 200 && ed.can().undo(); i++) ed.commands.undo();
}

describe('edits at random places keep the rest of the note', () => {
  it.each(documents)('%s', (_name, source) => {
    const r = rng(source.length);
    const ed = opened(source);
    expect(getMarkdown(ed)).toBe(source);
    const loaded = ed.state.doc;
    for (let round = 0; round < 5; round++) {
      // A word typed and a letter deleted inside a word found once: the same change in the source.
      const word = uniqueWord(ed, source, r);
      if (word) {
        ed.view.dispatch(ed.state.tr.setSelection(TextSelection.create(ed.state.doc, word.pos)));
        typeText(ed.view, 'qz');
        expect(getMarkdown(ed)).toBe(`${source.slice(0, word.offset)}qz${source.slice(word.offset)}`);
        ed.view.dispatch(ed.state.tr.delete(word.pos + 2, word.pos + 3));
        expect(getMarkdown(ed)).toBe(`${source.slice(0, word.offset)}qz${source.slice(word.offset + 1)}`);
        undoAll(ed);
        expect(getMarkdown(ed)).toBe(source);
      }
      // Anything else: Enter, Backspace at a block's start, bold over a range, a range deleted.
      const pos = textPosition(ed, r);
      const kind = Math.floor(r() * 4);
      ed.view.dispatch(ed.state.tr.setSelection(TextSelection.create(ed.state.doc, pos)));
      if (kind === 0) pressKey(ed.view, 'Enter');
      else if (kind === 1) {
        const $pos = ed.state.doc.resolve(pos);
        ed.view.dispatch(ed.state.tr.setSelection(TextSelection.create(ed.state.doc, $pos.start())));
        pressKey(ed.view, 'Backspace');
      } else if (kind === 2) ed.chain().setTextSelection({ from: pos, to: Math.min(pos + 5, ed.state.doc.resolve(pos).end()) }).toggleBold().run();
      else ed.commands.deleteRange({ from: pos, to: Math.min(pos + 3, ed.state.doc.resolve(pos).end()) });
      const written = getMarkdown(ed);
      expect(silentLoss(ed, written), `${['Enter', 'Backspace', 'bold', 'delete'][kind]} at ${pos}`).toEqual([]);
      undoAll(ed);
      expect(ed.state.doc.eq(loaded)).toBe(true);
      expect(getMarkdown(ed)).toBe(source);
    }
  });
});

// Text joined to a source block would become part of its Markdown: the caret goes into it instead.
describe('Backspace and Delete beside a source block', () => {
  it.each([
    ['Backspace after front matter', '---\ntitle: A\n---\n\nLearn [how](u).\n', 'Backspace', 'Learn'],
    ['Backspace after a reference definition', '[d]: https://a.example/docs\n\nNext para words.\n', 'Backspace', 'Next'],
    ['Backspace after an HTML comment', '<!-- c -->\n\n**Bold** and [l](u).\n', 'Backspace', 'Bold'],
    ['Delete before front matter ends', '---\ntitle: A\n---\n\nLearn.\n', 'Delete', 'title: A\n---'],
  ])('%s joins nothing', (_name, source, key, at) => {
    const ed = opened(source);
    let pos = -1;
    ed.state.doc.descendants((node, p) => {
      if (pos < 0 && node.isText && node.text!.includes(at)) pos = p + node.text!.indexOf(at) + (key === 'Delete' ? at.length : 0);
      return pos < 0;
    });
    ed.commands.setTextSelection(pos);
    pressKey(ed.view, key);
    pressKey(ed.view, key === 'Delete' ? 'Backspace' : 'Delete');
    expect(getMarkdown(ed)).toBe(source);
  });
});

// Text typed at the end of a link takes the link's mark, which is then taken off a blank at its
// end: the text goes where the item's source ends, whatever the link's text ends with.
describe('a word typed at the end of a nested list item', () => {
  const NESTED = '* Top item\n  * Nested item with [a link!](https://example.com/x)\n  * Another\n* Last\n';
  const LINKED = '* Top item\n  * Nested item with [a link!](https://example.com/x)\n';
  it.each([
    ['after a link', NESTED, 'a link!', ' word', NESTED.replace('/x)', '/x) word')],
    ['after a link ending the list', LINKED, 'a link!', ' word', LINKED.replace('/x)', '/x) word')],
    ['inside the link, at the end of its text', NESTED, 'a link!', 'word', NESTED.replace('link!', 'link!word')],
    ['with no link', '* Top item\n  * Nested item plain!\n  * Another\n* Last\n', 'plain!', ' word', '* Top item\n  * Nested item plain! word\n  * Another\n* Last\n'],
  ])('%s changes only that word', (_name, source, text, typed, expected) => {
    const ed = opened(source);
    let pos = -1;
    ed.state.doc.descendants((node, p) => {
      if (pos < 0 && node.isText && node.text!.endsWith(text)) pos = p + node.nodeSize;
      return pos < 0;
    });
    ed.commands.setTextSelection(pos);
    typeText(ed.view, typed);
    expect(getMarkdown(ed)).toBe(expected);
    expect(lostOnSave(ed)).toEqual([]);
  });
});

// The editor shows a run of blanks (two spaces, a tab) as one; the note keeps it as written
// wherever the edit is not on it.
describe('a word typed beside blanks the editor shows as one', () => {
  it.each([
    ['after a double space', 'Converts a source-map from/to  different formats and more.\n', 'different', ' zq', 'Converts a source-map from/to  different zq formats and more.\n'],
    ['right after the double space', 'from/to  different\n', 'from/to ', 'zq', 'from/to  zqdifferent\n'],
    ['right before the double space', 'from/to  different\n', 'from/to', 'zq', 'from/tozq  different\n'],
    ['after a tab', 'a\tb c\n', 'b c', 'zq', 'a\tb czq\n'],
    ['in a code span with two blanks', 'x `a  b` c\n', 'c', 'zq', 'x `a  b` czq\n'],
    ['in a list item', '- one  two\n- three\n', 'three', 'zq', '- one  two\n- threezq\n'],
    ['in a table cell', '| a  b | c |\n| - | - |\n| d | e  f |\n', 'c', 'zq', '| a  b | czq |\n| - | - |\n| d | e  f |\n'],
  ])('%s changes only that word', (_name, source, text, typed, expected) => {
    const ed = opened(source);
    ed.commands.setTextSelection(after(ed, text));
    typeText(ed.view, typed);
    expect(getMarkdown(ed)).toBe(expected);
  });

  it('a blank typed into the run of blanks is written as the editor shows it', () => {
    const ed = opened('from/to  different\n');
    ed.commands.setTextSelection(after(ed, 'from/to'));
    // The caret after "to", then Delete takes the one blank the editor shows.
    ed.commands.deleteRange({ from: after(ed, 'from/to'), to: after(ed, 'from/to') + 1 });
    expect(getMarkdown(ed)).toBe('from/todifferent\n');
  });
});
