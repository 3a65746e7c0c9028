import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { lostOnSave } from './lossCheck';
import { getMarkdown } from '../extensions';
import { DOMParser as PmDOMParser } from '@tiptap/pm/model';
import { ruleFinder, selectorTags } from './parseRules';
import { MarkdownReader } from './markdownIt';
import { headlessEditor, loadedEditor, roundTrip, typeText } from '../testUtils';

let editor: Editor;
afterEach(() => editor?.destroy());

/** An editor holding `source` as a note is loaded. */
function opened(source: string): Editor {
  editor = loadedEditor(source);
  return editor;
}

/** Types `text` at the end of the text of top-level block `index` (the last when negative). */
function typeInBlock(ed: Editor, index: number, text: string): void {
  const doc = ed.state.doc;
  const at = index < 0 ? doc.childCount + index : index;
  let end = 0;
  doc.forEach((node, offset, i) => {
    if (i === at) end = offset + node.nodeSize;
  });
  // The end of the last text inside the block.
  let pos = end - 1;
  ed.state.doc.nodesBetween(end - doc.child(at).nodeSize, end, (node, p) => {
    if (node.isTextblock) pos = p + node.nodeSize - 1;
  });
  ed.commands.setTextSelection(pos);
  // The page writes the note after every keystroke.
  for (const ch of text) {
    typeText(ed.view, ch);
    getMarkdown(ed);
  }
}

// The shortest forms of what was read or written wrongly: words glued together at a line end
// after a mark, and links lost on code and pictures. Written afresh (as an edited block is).
describe('the reader keeps blanks and links', () => {
  it.each([
    ['a **b**\nc', 'a **b** c'],
    ['a *b*\nc', 'a *b* c'],
    ['a ~~b~~\nc', 'a ~~b~~ c'],
    ['a `b`\nc', 'a `b` c'],
    ['a [b](http://x.y/)\nc', 'a [b](http://x.y/) c'],
    ['a <https://x.y/>\nb', 'a <https://x.y/> b'],
    ['甲**乙**\n丙', '甲**乙** 丙'],
    ['**a**\n**b**', '**a** **b**'],
    ['<b>a</b>\nc', '**a** c'],
    ['<p><b>a</b>\n<i>c</i></p>', '**a** *c*'],
    ['[`f()`](#f)', '[`f()`](#f)'],
    ['**`x`** and ~~`y`~~', '**`x`** and ~~`y`~~'],
    ['1. [ ] a', '1. \\[ \\] a'],
  ])('%j', (source, written) => {
    expect(roundTrip(source)).toBe(written);
  });
});

// What a note keeps when it is opened, edited in one place and saved.
const notes: [string, string][] = [
  ['front matter', '---\ntitle: A note\ntags: [a, b]\n---\n\n# Title\n\nBody.\n'],
  ['setext headings', 'Title\n=====\n\nPart\n----\n\nBody.\n'],
  ['* and + bullets, wide gaps', '* one\n* two\n\n\n+ three\n+ four\n\nEnd.\n'],
  ['hard-wrapped lines', 'A paragraph that is\nwrapped by hand at\nsome width.\n\nAnother\none here.\n'],
  ['reference links', 'See [the site][s] and [other].\n\n[s]: https://x.y/ "Site"\n[other]: https://z.y/\n'],
  ['footnotes', 'A claim.[^1]\n\n[^1]: The source.\n'],
  ['an HTML comment', 'Before.\n\n<!-- hidden\nnote -->\n\nAfter.\n'],
  ['HTML with alignment', '<div align="center">\n  <img src="logo.png" width="80">\n</div>\n\nText.\n'],
  ['badges: linked pictures', '[![ci](https://x.y/ci.svg)](https://x.y/ci) [![v](https://x.y/v.svg)](https://x.y/)\n\nText.\n'],
  ['code-text links in a changelog', '## 1.0\n\n- Fixed [`run()`](#run) in\n  the loader.\n- `__x__` escapes\n\nDone.\n'],
  ['CJK text', '# 标题\n\n中文**加粗**\n接着一行。\n\n结束。\n'],
  ['a task list and a numbered one', '- [ ] todo\n- [x] done\n\n1. [ ] a\n2. [x] b\n\nEnd.\n'],
  ['line ends as CR LF, no final line end', 'One\r\ntwo\r\n\r\nThree'],
  ['line ends as CR LF, and a final one', 'One\r\ntwo\r\n\r\nThree\r\n'],
  ['line ends as CR', '# One\r\rtwo\rthree\r\r<!-- c -->\r\rFour\r'],
  ['a table with escapes', '| a | b |\n|---|:-:|\n| `x\\|y` | *z* |\n\nEnd.\n'],
];

// A changelog's section: one list longer than a block that is read again at every keystroke.
const longList = `${Array.from({ length: 700 }, (_, i) => `* \\[[\`c${i}\`](https://x.y/c/${i})] - **a**: fix ([#${i}](https://x.y/p/${i}))`).join('\n')}\n`;

describe('untouched blocks are written as they were', () => {
  it.each(notes)('%s: saved unchanged, and after a character typed and deleted', (_name, source) => {
    const ed = opened(source);
    const loaded = ed.state.doc;
    expect(getMarkdown(ed)).toBe(source);
    typeInBlock(ed, -1, 'x');
    const at = ed.state.selection.from;
    ed.commands.deleteRange({ from: at - 1, to: at });
    expect(ed.state.doc.eq(loaded)).toBe(true);
    expect(getMarkdown(ed)).toBe(source);
  });

  it.each(notes)('%s: a word typed at the end of the last block', (_name, source) => {
    const ed = opened(source);
    typeInBlock(ed, -1, ' zebra');
    const end = source.search(/\s*$/);
    expect(getMarkdown(ed)).toBe(`${source.slice(0, end)} zebra${source.slice(end)}`);
    expect(lostOnSave(ed)).toEqual([]);
  });

  it.each([
    ['a word in a wrapped paragraph', 'A paragraph that is\nwrapped by hand\n\nNext.\n', 0, ' here', 'A paragraph that is\nwrapped by hand here\n\nNext.\n'],
    ['a word after a reference link', 'See [it][s]\nnow.\n\n[s]: https://x.y/\n', 0, ' please', 'See [it][s]\nnow. please\n\n[s]: https://x.y/\n'],
    ['a word in a list item', '* one\n* two\n\nEnd.\n', 0, 's', '* one\n* twos\n\nEnd.\n'],
    ['punctuation, read back before it is kept', 'Some *text*\nhere.\n\nNext.\n', 0, '!', 'Some *text*\nhere.!\n\nNext.\n'],
    [
      'a word after a reference picture inside a paragraph',
      'See [a][a] and\nan image: ![logo][l] here.\n\n[a]: https://x.y/\n[l]: https://x.y/l.png\n',
      2,
      ' please',
      'See [a][a] and\nan image: ![logo][l] here. please\n\n[a]: https://x.y/\n[l]: https://x.y/l.png\n',
    ],
    ['a word at the end of code in a table cell', '|a|`a`|\n|-|-|\n', 0, ' b', '|a|`a b`|\n|-|-|\n'],
    ['a word at the end of a long list', longList, 0, ' b', longList.replace(/\)\)\n$/, ')) b\n')],
  ])('%s changes only that', (_name, source, block, word, after) => {
    const ed = opened(source);
    typeInBlock(ed, block, word);
    expect(getMarkdown(ed)).toBe(after);
  });

  // A word typed in the middle, after the first unmarked text that holds `at` (four letters:
  // after an emoji, the sixteen characters looked for then start inside it).
  it.each([
    ['a wrapped line of a block quote', '> one two\n> three four\n\nNext.\n', 'three ', '> one two\n> three zqxv four\n\nNext.\n'],
    ['a list item whose words are bold in another item', '* [a](u) **Long Term** x\n* [b](u) Long Term c\n', ' Long Term ', '* [a](u) **Long Term** x\n* [b](u) Long Term zqxv c\n'],
    ['text after an emoji', '* 😇 Tried and true: `x`\n* ⚡️ b\n', 'Tried and ', '* 😇 Tried and zqxv true: `x`\n* ⚡️ b\n'],
    ['a paragraph whose text before the caret is only a bracket', '[ [**A**](u) | [**B**](v) ]\n', '[ ', '[ zqxv [**A**](u) | [**B**](v) ]\n'],
    ['a table cell, after an escaped pipe', '| a | b |\n|---|---|\n| `x` \\| `y` | z |\n', ' | ', '| a | b |\n|---|---|\n| `x` \\| zqxv `y` | z |\n'],
  ])('a word in %s changes only that', (_name, source, at, expected) => {
    const ed = opened(source);
    let pos = -1;
    ed.state.doc.descendants((node, p) => {
      if (pos < 0 && node.isText && !node.marks.length && node.text!.includes(at)) pos = p + node.text!.indexOf(at) + at.length;
    });
    ed.commands.setTextSelection(pos);
    for (const ch of 'zqxv ') {
      typeText(ed.view, ch);
      getMarkdown(ed);
    }
    expect(getMarkdown(ed)).toBe(expected);
  });

  // Right after a link, where the text before the caret is no plain text to find
  // in the source: the cell's or the item's own end. The word goes at the end of text block n.
  it.each([
    ['the last cell, after a link', '|a|b|\n|---|---|\n| x | [l](l.md) |\n', 3, '| x | [l](l.md) zebra |\n'],
    ['a middle cell', '| a | b |\n|--|--|\n| [x](u) | y |\n| z |\n', 2, '| [x](u) zebra | y |'],
    ['a header cell, no outer pipes', 'a | [b](u)\n-|-\nc | d\n', 1, 'a | [b](u) zebra\n'],
    ['a cell with an escaped pipe', '| a |\n|---|\n| [x\\|y](u) |\n', 1, '| [x\\|y](u) zebra |'],
    ['a list item, after a link', '* [one](u)\n* two\n', 0, '* [one](u) zebra\n* two'],
    ['a wrapped list item', '* one\n  [two](u)\n* three\n', 0, '* one\n  [two](u) zebra\n* three'],
    ['a loose list item', '* [a](u)\n\n* b\n', 0, '* [a](u) zebra\n\n* b'],
  ])('a word at the end of %s changes only that', (_name, source, n, expected) => {
    const ed = opened(source);
    const ends: number[] = [];
    ed.state.doc.descendants((node, pos) => {
      if (node.isTextblock) ends.push(pos + node.nodeSize - 1);
    });
    ed.commands.setTextSelection(ends[n]);
    for (const ch of ' zebra') typeText(ed.view, ch);
    const written = getMarkdown(ed);
    expect(written).toContain(expected);
    expect(written.replace(' zebra', '')).toBe(source);
  });

  it('a word typed into a long table written as HTML lands in its cell', () => {
    // Too long to be read back at every keystroke, and its lines are no rows of a pipe table:
    // row n stands on line n.
    const rows = Array.from({ length: 1500 }, () => '<tr><td>abc def</td><td>x</td></tr>').join('\n');
    const ed = opened(`<table>${rows}\n</table>\n`);
    let pos = -1;
    let seen = 0;
    ed.state.doc.descendants((node, p) => {
      if (node.isText && node.text === 'abc def' && seen++ === 700) pos = p + 'abc '.length;
    });
    ed.commands.setTextSelection(pos);
    for (const ch of 'zqxv ') {
      typeText(ed.view, ch);
      getMarkdown(ed);
    }
    const again = opened(getMarkdown(ed));
    expect(again.state.doc.textContent).toBe(ed.state.doc.textContent);
  });

  it('a letter typed, written and taken back leaves a wrapped paragraph as it was read', () => {
    const source = 'Was renamed to\n[`Selection.atStart`](https://x.y/#a) and\n[`near`](https://x.y/#b).\n';
    const ed = opened(source);
    typeInBlock(ed, -1, 'x');
    getMarkdown(ed); // the page writes the note after every change
    const at = ed.state.selection.from;
    ed.commands.deleteRange({ from: at - 1, to: at });
    expect(getMarkdown(ed)).toBe(source);
  });

  it('a source block of a CR LF note keeps its line ends when edited as the page reads it', () => {
    const source = 'Before.\r\n\r\n<!-- a\r\nb -->\r\n';
    const ed = opened(source);
    // The browser changes the text in the page; the editor reads it from there.
    const edit = (change: (text: string) => string) => {
      const text = ed.view.dom.querySelector('pre code')!.lastChild as Text;
      text.data = change(text.data);
      (ed.view as unknown as { domObserver: { flush(): void } }).domObserver.flush();
    };
    edit((t) => `${t}x`);
    expect(getMarkdown(ed)).toBe('Before.\r\n\r\n<!-- a\r\nb -->x\r\n');
    edit((t) => t.slice(0, -1));
    expect(getMarkdown(ed)).toBe(source);
  });

  it('a block edited beyond plain typing is written afresh, and the rest stays', () => {
    const source = '---\nt: 1\n---\n\nSome *text*\nhere.\n\n<!-- c -->\n\n[r]: https://x.y/\n';
    const ed = opened(source);
    let from = -1;
    ed.state.doc.descendants((node, p) => {
      if (from < 0 && node.isText && node.text!.includes('here')) from = p + node.text!.indexOf('here');
    });
    ed.chain().setTextSelection({ from, to: from + 4 }).toggleBold().run();
    expect(getMarkdown(ed)).toBe('---\nt: 1\n---\n\nSome *text* **here**.\n\n<!-- c -->\n\n[r]: https://x.y/\n');
  });

  it('a list added next to a kept list with the same marker stays a list of its own', () => {
    const ed = opened('* a\n');
    ed.commands.insertContentAt(ed.state.doc.content.size, {
      type: 'bulletList',
      content: [{ type: 'listItem', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'b' }] }] }],
    });
    const written = getMarkdown(ed);
    expect(opened(written).state.doc.childCount).toBe(2);
  });
});

describe('the loss check', () => {
  it('finds nothing to lose after plain edits', () => {
    const ed = opened('# T\n\n- [x] a [l](https://x.y/)\n\n<!-- c -->\n');
    typeInBlock(ed, 1, ' **more**');
    expect(lostOnSave(ed)).toEqual([]);
  });

  it('names what an edited block would lose', () => {
    // A link on nothing but a line break has no Markdown form.
    const ed = opened('<p>a<a href="https://x.y/"><br></a>b</p>\n');
    typeInBlock(ed, 0, '+');
    expect(lostOnSave(ed)).toEqual(['link']);
  });
});

describe('parse rules looked up by tag', () => {
  it.each([
    ['p', ['p']],
    ['pre[data-md-source]', ['pre']],
    ['ul[data-type="taskList"], OL.x', ['ul', 'ol']],
    ['li[data-x="a,b"]', ['li']],
    ['[data-type]', null],
    ['div p', null],
    ['span:not(.a)', null],
    ['*', null],
  ])('%s', (selector, tags) => {
    expect(selectorTags(selector)).toEqual(tags);
  });

  it('give each element of the reader DOM the rule the parser would give it', () => {
    editor = headlessEditor('');
    const source = [
      '# T *i* **b** ~~s~~ `c` ==m== <u>u</u> <mark>h</mark> [l](http://x) ![i](http://x/i.png)',
      '- a\n  - b\n- [ ] t\n- [x] u',
      '1. n\n2. m',
      '```js\nlet x\n```',
      '| a | b |\n| :- | -: |\n| `c` | [[w]] |',
      '> q\n>\n> - r',
      '<div align="center"><b>x</b><span style="color: red">y</span><s>z</s><font>f</font></div>',
      '<p style="text-decoration: underline line-through">w</p>',
      '---',
      'a<br>b',
    ].join('\n\n');
    const body = new MarkdownReader(editor.schema).read(source);
    const parser = PmDOMParser.fromSchema(editor.schema);
    const find = ruleFinder(parser);
    const context = {} as never;
    let found = 0;
    for (const el of body.querySelectorAll<HTMLElement>('*')) {
      const expected = (parser as unknown as { matchTag(dom: Node, context: never): object | undefined }).matchTag(el, context);
      const expectedAttrs = JSON.stringify((expected as { attrs?: unknown } | undefined)?.attrs);
      const rule = find(el);
      if (rule) found++;
      // Where it finds none the parser looks itself.
      expect({ tag: el.tagName, rule: rule ?? expected }).toEqual({ tag: el.tagName, rule: expected });
      expect(JSON.stringify(rule?.attrs ?? (expected as { attrs?: unknown } | undefined)?.attrs)).toBe(expectedAttrs);
    }
    expect(found).toBeGreaterThan(30);
  });
});
