import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { DOMParser as PmDOMParser, type Node as PmNode } from '@tiptap/pm/model';
import { markdownItOf, readMarkdown } from './read';
import { ruleFinder } from './parseRules';
import { sourceMapOf } from './sourceMap';
import { headlessEditor, randomDocument, roundTrip } from '../testUtils';
import { tokenReader, type ReaderToken } from './tokenReader';

// Blocks read straight from the reader's tokens must be the very nodes the HTML way gives: the
// note is read both ways and the documents and kept sources compared.

let editor: Editor;
afterEach(() => editor?.destroy());

interface Md {
  parse(src: string, env: object): ReaderToken[];
  utils: { unescapeAll(text: string): string };
}

/** The note read both ways: the two documents, with their kept blocks. */
function bothWays(source: string) {
  editor = headlessEditor('');
  const direct = readMarkdown(editor, source);
  const directBlocks = sourceMapOf(editor)!;
  const html = readMarkdown(editor, source, { direct: false });
  const htmlBlocks = sourceMapOf(editor)!;
  const kept = (m: typeof directBlocks) => ({
    blocks: m.blocks.map((b) => [b.source, b.after, b.items ?? null]),
    lead: m.lead,
    tail: m.tail,
    refs: m.refs,
  });
  return { direct, html, directKept: kept(directBlocks), htmlKept: kept(htmlBlocks) };
}

/** The first top-level block where the two documents differ, as JSON, for the failure message. */
function firstDifference(a: PmNode, b: PmNode): string {
  for (let i = 0; i < Math.max(a.childCount, b.childCount); i++) {
    const x = i < a.childCount ? a.child(i) : null;
    const y = i < b.childCount ? b.child(i) : null;
    if (!x || !y || !x.eq(y)) return JSON.stringify({ block: i, direct: x?.toJSON(), html: y?.toJSON() }, null, 1);
  }
  return '';
}

function expectSame(source: string) {
  const { direct, html, directKept, htmlKept } = bothWays(source);
  expect(firstDifference(direct, html)).toBe('');
  expect(directKept).toEqual(htmlKept);
}

/** Which of the note's top-level blocks the token reader takes (true) or leaves to HTML. */
function takenDirectly(source: string): boolean[] {
  editor = headlessEditor('');
  const md = markdownItOf(editor) as unknown as Md;
  const read = tokenReader(editor.schema, ruleFinder(PmDOMParser.fromSchema(editor.schema)), (t) => md.utils.unescapeAll(t));
  const tokens = md.parse(source, {}) as (ReaderToken & { nesting: number; level: number })[];
  const taken: boolean[] = [];
  for (let i = 0; i < tokens.length; ) {
    let j = i + 1;
    if (tokens[i].nesting === 1) {
      while (!(tokens[j].level === tokens[i].level && tokens[j].nesting === -1)) j++;
      j++;
    }
    taken.push(read(tokens.slice(i, j)) !== null);
    i = j;
  }
  return taken;
}

// Forms each of which the token reader takes, and where its white space or attributes could
// come out differently from the HTML way's.
const TAKEN: [string, string][] = [
  ['a paragraph of wrapped lines', 'one\ntwo  three\n   four'],
  ['blanks around marks', 'a **b** c *d*e ~~f~~ `g  h` **i **j'],
  ['a line break, plain and inside marks', 'a  \nb\\\n**c  \nd** [e\\\n f](u)'],
  ['links with titles, escapes and bare addresses', '[a](https://x.y/a%20b "t") <https://x.y/?a=1&b=2> www.example.com [c](<d e>)'],
  ['code inside a link and a link inside emphasis', '[`f()`](#f) *[x](#y)* **`z`**'],
  ['headings of two levels', '# One\n\n###### Six #'],
  ['a setext heading', 'Title\n====='],
  ['entities and escapes', '&amp; &lt;x&gt; &#32; \\*a\\* &nbsp;b &copy;'],
  ['a block quote holding a list and code', '> a\n> - b\n>\n> ```\n> c\n> ```'],
  ['tight and loose nested lists', '- a\n  - b\n    1. c\n- d\n\n3. x\n\n4. y'],
  ['a tight item with code', '- a\n  ```js\n  x\n  ```\n- b'],
  ['code blocks with and without a language', '```ts  extra\nconst a = 1;\n\n```\n\n    indented\n\n```\n```\n\n~~~c++\nx\n~~~'],
  ['a rule', 'a\n\n***\n\nb'],
  ['an aligned table with empty cells', '| a | b | c |\n| :-: | --: | - |\n| ` ` | | **x** |\n|  | y'],
  ['a table of one row', '| a |\n| --- |'],
  ['a link to a script, which stays text', '[a](javascript:alert(1))'],
  ['pictures on their own, with a title, a marked description, in a quote', '![a](u.png)\n\n![**b** `c`](<v w.png> "t \\"q\\"")\n\n> ![](data:image/png;base64,AAAA)'],
  ['task lists, tight, loose and nested', '- [ ] a **b**\n- [x] c\n  - [ ] d\n\n* [x] e\n\n* [ ] f'],
];

// Forms left to the HTML way.
const LEFT: [string, string][] = [
  ['HTML inline', 'a <b>b</b>'],
  ['an HTML block', '<div>\nx\n</div>'],
  ['a picture inside text', 'a ![b](u.png) c'],
  ['a linked picture', '[![a](u.png)](https://x.y/)'],
  ['task items mixed with plain ones', '- [ ] a\n- b'],
  ['numbered task items', '1. [ ] a\n2. [x] b'],
  ['an empty list item', '-\n- a'],
  ['a link that holds no text', '[](u)'],
];

describe('the token reader', () => {
  it.each(TAKEN)('takes %s, as the HTML way reads it', (_, source) => {
    expect(takenDirectly(source).every(Boolean)).toBe(true);
    expectSame(source);
  });

  it.each(LEFT)('leaves %s to the HTML way', (_, source) => {
    expect(takenDirectly(source)).toContain(false);
    expectSame(source);
  });

  it('reads every document of the corpus as the HTML way does', () => {
    const corpus = join(import.meta.dirname, '../../../../tests/fixtures/markdown-corpus');
    const files = readdirSync(corpus).filter((f) => f.endsWith('.md'));
    expect(files.length).toBeGreaterThan(40);
    for (const file of files) {
      const source = readFileSync(join(corpus, file), 'utf8');
      const { direct, html, directKept, htmlKept } = bothWays(source);
      expect(firstDifference(direct, html), file).toBe('');
      expect(directKept, file).toEqual(htmlKept);
      editor.destroy();
    }
  });

  it('reads whatever the writer writes as the HTML way does', () => {
    for (let seed = 1; seed <= 200; seed++) {
      const source = roundTrip(randomDocument(seed));
      const { direct, html, directKept, htmlKept } = bothWays(source);
      expect(firstDifference(direct, html), source).toBe('');
      expect(directKept, source).toEqual(htmlKept);
      editor.destroy();
    }
  });
});
