import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { EditorState, NodeSelection, Selection, TextSelection } from '@tiptap/pm/state';
import { codeHighlightKey } from './codeHighlight';
import { getMarkdown } from './extensions';
import { readMarkdown } from './markdown/read';
import { headlessEditor, typeText } from './testUtils';
import { wikiLinkKey } from './wikiLinks';

let editor: Editor;
afterEach(() => editor?.destroy());

/** An editor holding `source` as a note is loaded, its element on the page. */
function opened(source: string): Editor {
  editor = headlessEditor('');
  document.body.appendChild(editor.view.dom);
  editor.view.updateState(EditorState.create({ doc: readMarkdown(editor, source), plugins: editor.state.plugins }));
  editor.view.dispatch(editor.state.tr.setMeta('addToHistory', false));
  return editor;
}

const placeholders = (ed: Editor) => [...ed.view.dom.children].filter((el) => el.hasAttribute('data-lazy'));
/** Top-level elements that are displayed but not drawn: never allowed. */
const shownEmpty = (ed: Editor) => placeholders(ed).filter((el) => !el.hasAttribute('data-far'));
const settle = () => new Promise<void>((r) => queueMicrotask(r));

/** Every kind of top-level block, each drawn by the editor or by a node view of its own. */
const KINDS = [
  '## 标题 $',
  '段落 $ with **bold**',
  '- 项 $\n  - 子项 $',
  '- [ ] 任务 $',
  '```ts\nconst x$ = 1;\n```',
  '| a | b |\n| - | - |\n| $ | x |',
  '![图 $](https://example.com/$.png)',
  '> 引用 $',
];
const longNote = (n: number) =>
  Array.from({ length: n }, (_, i) => KINDS[i % KINDS.length].replaceAll('$', String(i))).join('\n\n') + '\n';

describe('a long note draws only the blocks near the view', () => {
  it('draws far blocks as placeholders, and the document and its Markdown stay whole', () => {
    const source = longNote(800);
    const ed = opened(source);
    expect(ed.view.dom.children.length).toBe(ed.state.doc.childCount);
    expect(placeholders(ed).length).toBeGreaterThan(600);
    expect(shownEmpty(ed)).toEqual([]);
    // The first blocks are drawn with their text.
    expect(ed.view.dom.children[0].textContent).toBe('标题 0');
    expect(getMarkdown(ed)).toBe(source);
  });

  it.each([
    ['a paragraph', 793],
    ['a nested list', 794],
    ['a task list', 795],
    ['a code block', 796],
    ['a table', 797],
    ['a picture', 798],
  ])('the selection going far (%s) draws its block, and typing there goes into it', async (_kind, index) => {
    const ed = opened(longNote(800));
    const doc = ed.state.doc;
    let start = 0;
    doc.forEach((_n, offset, i) => {
      if (i === index) start = offset;
    });
    const block = doc.child(index);
    const sel = block.isLeaf ? NodeSelection.create(doc, start) : Selection.findFrom(doc.resolve(start + 1), 1, true)!;
    ed.view.dispatch(ed.state.tr.setSelection(sel));
    const el = ed.view.nodeDOM(start) as HTMLElement;
    expect(el.hasAttribute('data-lazy')).toBe(false);
    if (!block.isLeaf) {
      typeText(ed.view, 'Z');
      expect(ed.view.nodeDOM(start)?.textContent).toContain('Z');
    }
    await settle();
    expect(shownEmpty(ed)).toEqual([]);
  });

  it('code and wiki links far away are decorated when their blocks are drawn', () => {
    const ed = opened(longNote(800));
    const at = (index: number) => {
      let start = 0;
      ed.state.doc.forEach((_n, offset, i) => {
        if (i === index) start = offset;
      });
      return [start, start + ed.state.doc.child(index).nodeSize] as const;
    };
    const classes = (key: typeof codeHighlightKey, [from, to]: readonly [number, number]) =>
      key
        .getState(ed.state)!
        .find(from, to)
        .map((d) => ed.state.doc.textBetween(d.from, d.to) + ':' + (d as unknown as { type: { attrs: { class: string } } }).type.attrs.class);
    const code = at(796);
    const link = at(797);
    expect(classes(codeHighlightKey, code)).toEqual([]);
    ed.view.dispatch(ed.state.tr.setSelection(Selection.findFrom(ed.state.doc.resolve(code[0] + 1), 1, true)!));
    expect(classes(codeHighlightKey, code)).toContain('const:hljs-keyword');
    // The same as where it was drawn from the start.
    expect(classes(codeHighlightKey, at(4))).toContain('const:hljs-keyword');
    ed.view.dispatch(ed.state.tr.setSelection(Selection.findFrom(ed.state.doc.resolve(link[0] + 1), 1, true)!));
    typeText(ed.view, ' [[n]]');
    expect(classes(wikiLinkKey, link)).toEqual(['[[n]]:wiki-link']);
  });

  it('Ctrl+End and select-all draw the blocks at the ends', async () => {
    const ed = opened(longNote(800));
    ed.view.dispatch(ed.state.tr.setSelection(Selection.atEnd(ed.state.doc)));
    await settle();
    const last = ed.view.dom.lastElementChild!;
    expect(last.hasAttribute('data-lazy')).toBe(false);
    ed.commands.selectAll();
    await settle();
    expect(ed.view.dom.firstElementChild!.hasAttribute('data-lazy')).toBe(false);
    expect(shownEmpty(ed)).toEqual([]);
    typeText(ed.view, 'W');
    expect(ed.view.dom.textContent).toBe('W');
  });

  it('a note cut below the window size draws everything that is left', async () => {
    const ed = opened(longNote(800));
    // Everything but the first and the last 20 blocks goes.
    let from = 0;
    let to = 0;
    ed.state.doc.forEach((node, offset, i) => {
      if (i === 20) from = offset;
      if (i === 779) to = offset + node.nodeSize;
    });
    ed.view.dispatch(ed.state.tr.setSelection(TextSelection.create(ed.state.doc, 1)).delete(from, to));
    await settle();
    expect(ed.state.doc.childCount).toBe(40);
    expect(placeholders(ed)).toEqual([]);
    expect(ed.view.dom.lastElementChild!.textContent).toBe('引用 799');
  });

  it('a short note is drawn whole', () => {
    const ed = opened(longNote(100));
    expect(placeholders(ed)).toEqual([]);
  });
});
