import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { EditorState, type PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { wholeSet, type DecorateBlock } from './blockDecorations';
import { codeHighlightKey, highlightRuns } from './codeHighlight';
import { headlessEditor } from './testUtils';
import { findWikiLinks, wikiLinkKey } from './wikiLinks';

describe('findWikiLinks', () => {
  it.each([
    ['[[A]] and [[ B ]]', ['A', 'B']],
    ['[[]] [[ ]] [[a[b]]', []],
    ['[[a\nb]]', []],
    ['x[[标题]]y', ['标题']],
    ['[[one]][[two]]', ['one', 'two']],
    ['[[[x]]]', ['x']],
  ])('%j', (text, titles) => {
    expect(findWikiLinks(text).map((l) => l.title)).toEqual(titles);
  });

  it('spans from the first "[" to the last "]"', () => {
    expect(findWikiLinks('ab [[ T ]] c')).toEqual([{ from: 3, to: 10, title: 'T' }]);
  });
});

type Deco = { from: number; to: number; attrs: Record<string, string> };

function decorations(key: PluginKey<DecorationSet>, state: EditorState): Deco[] {
  return key
    .getState(state)!
    .find()
    .map((d) => ({ from: d.from, to: d.to, attrs: (d as unknown as { type: { attrs: Record<string, string> } }).type.attrs }))
    .sort((a, b) => a.from - b.from || a.to - b.to);
}

/** What decorating the whole document afresh gives. */
function fresh(key: PluginKey<DecorationSet>, editor: Editor): Deco[] {
  return decorations(key, EditorState.create({ doc: editor.state.doc, plugins: editor.state.plugins }));
}

let editor: Editor;
afterEach(() => editor?.destroy());

describe('decorations kept up after each edit', () => {
  // Each step edits the document; after it the decorations must equal a full recomputation.
  const steps: [string, (e: Editor) => void][] = [
    ['typing closes a link', (e) => e.commands.insertContentAt(12, { type: 'text', text: ']]' })],
    ['bold in the middle breaks it', (e) => e.chain().setTextSelection({ from: 5, to: 7 }).toggleBold().run()],
    ['bold removed mends it', (e) => e.chain().setTextSelection({ from: 5, to: 7 }).toggleBold().run()],
    ['splitting the paragraph', (e) => e.chain().setTextSelection(4).splitBlock().run()],
    ['joining it again', (e) => e.chain().setTextSelection(5).joinBackward().run()],
    ['turning it into a heading', (e) => e.chain().setTextSelection(3).setNode('heading', { level: 2 }).run()],
    ['deleting across blocks', (e) => e.commands.deleteRange({ from: 3, to: 30 })],
    ['pasting many lines', (e) => e.commands.insertContentAt(2, '[[P]] one\n\ntwo [[Q]]\n\n```js\nlet x = 1\n```')],
    ['changing a code block language', (e) => {
      let pos = -1;
      e.state.doc.descendants((n, p) => {
        if (n.type.name === 'codeBlock') pos = p;
      });
      e.chain().setTextSelection(pos + 2).updateAttributes('codeBlock', { language: 'python' }).run();
    }],
  ];

  it('matches decorating the whole document', () => {
    editor = headlessEditor('pre [[Link\n\n[[Other]] text\n\n```js\nconst a = 1\n```\n\nend [[Last]]');
    expect(fresh(wikiLinkKey, editor)).toEqual(decorations(wikiLinkKey, editor.state));
    for (const [name, step] of steps) {
      step(editor);
      expect({ name, decos: decorations(wikiLinkKey, editor.state) }).toEqual({ name, decos: fresh(wikiLinkKey, editor) });
      expect({ name, decos: decorations(codeHighlightKey, editor.state) }).toEqual({
        name,
        decos: fresh(codeHighlightKey, editor),
      });
    }
  });

  it('decorates a wiki link with its title and tooltip', () => {
    editor = headlessEditor('see [[ My Note ]] now');
    expect(decorations(wikiLinkKey, editor.state)).toEqual([
      {
        from: 5,
        to: 18,
        attrs: { class: 'wiki-link', 'data-wiki-link': 'My Note', title: 'Ctrl/Cmd + 点击跳转到「My Note」' },
      },
    ]);
  });
});

describe('the decorations of a whole document', () => {
  it('are those of one set made at once, before and after an edit', () => {
    editor = headlessEditor('a [[x]]\n\n- b\n  - c\n\n| h | t |\n|---|---|\n| u | v |\n\n```js\nlet x\n```\n\n> q');
    const decorate: DecorateBlock = (block, pos) =>
      block.content.size ? [Decoration.inline(pos + 1, pos + 1 + block.content.size, { class: block.type.name })] : [];
    const { doc } = editor.state;
    const all: Decoration[] = [];
    doc.nodesBetween(0, doc.content.size, (node, pos) => {
      if (node.isTextblock) all.push(...decorate(node, pos));
      return !node.isTextblock;
    });
    const spans = (set: DecorationSet) =>
      set
        .find()
        .map((d) => `${d.from}-${d.to}`)
        .sort();
    const whole = wholeSet(doc, decorate);
    const once = DecorationSet.create(doc, all);
    expect(spans(whole)).toEqual(spans(once));
    expect(spans(whole).length).toBe(9);
    const tr = editor.state.tr.insertText('zz', 12);
    expect(spans(whole.map(tr.mapping, tr.doc))).toEqual(spans(once.map(tr.mapping, tr.doc)));
  });
});

describe('code highlighting', () => {
  it.each([
    ['a known language', 'const x = 1', 'javascript', 'hljs-keyword'],
    ['an alias', 'const x = 1', 'js', 'hljs-keyword'],
    ['no language: detected', '#include <stdio.h>\nint main(void) { return 0; }', null, 'hljs-meta'],
    ['an unknown language: detected', 'def f(x):\n    return x + 1\n\nprint(f(2))', 'nosuchlang', 'hljs-keyword'],
  ])('%s', (_name, code, language, expected) => {
    const runs = highlightRuns(code, language);
    expect(runs.reduce((n, r) => n + r.length, 0)).toBe(code.length);
    expect(runs.some((r) => r.classes.includes(expected))).toBe(true);
  });
});
