import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { useState } from 'react';
import type { Editor } from '@tiptap/core';
import { DOMParser as PmDOMParser } from '@tiptap/pm/model';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import {
  documentOfOne,
  hideSelectionFromReact,
  markdownStorage,
  partsOf,
  serializerWithFixedTables,
  setOfParts,
  tagRules,
  withoutDomObserver,
} from './pmInternals';
import { headlessEditor, loadedEditor } from './testUtils';

// Each part of the libraries that the editor uses without it being public, tried as the
// editor uses it: when an update takes one away or changes what it does, this fails first.

let editor: Editor | undefined;
afterEach(() => {
  editor?.view.dom.remove();
  editor?.destroy();
  editor = undefined;
});

/** Waits until `test` holds (the test's own time limit ends a wait that never does). */
const until = async (test: () => boolean) => {
  while (!test()) await new Promise((r) => setTimeout(r, 5));
};

describe('the Markdown extension', () => {
  it('keeps its writer where the editor takes it', () => {
    editor = headlessEditor('');
    const { serializer } = markdownStorage(editor);
    expect(Object.keys(serializer.nodes as object)).toEqual(expect.arrayContaining(['paragraph', 'heading', 'hardBreak']));
    expect(Object.keys(serializer.marks as object)).toEqual(expect.arrayContaining(['bold', 'italic', 'link']));
  });

  it('writes with the node tables of the writer it is called on', () => {
    editor = loadedEditor('one\n\ntwo\n');
    const base = markdownStorage(editor).serializer;
    const fixed = serializerWithFixedTables(base);
    expect(fixed.serialize(editor.state.doc)).toBe(base.serialize(editor.state.doc));
    // The tables come from `this`, so that a stand-in's fixed ones are the ones used.
    type State = { write(s: string): void; closeBlock(n: unknown): void };
    const paragraph = (state: State, node: unknown) => {
      state.write('P');
      state.closeBlock(node);
    };
    const nodes = { ...(base.nodes as object), paragraph };
    const other = Object.create(base, { nodes: { value: nodes } }) as typeof base;
    expect(other.serialize(editor.state.doc).trim()).toBe('P\n\nP');
  });

  it('writes a stand-in document of one block as that block alone', () => {
    editor = loadedEditor('first\n\n- a\n- b\n\nlast\n');
    const { doc } = editor.state;
    const { serializer } = markdownStorage(editor);
    const one = documentOfOne(doc, doc.child(1), 1);
    expect(serializer.serialize(one).trim()).toBe('- a\n- b');
    // In every other respect it is the document.
    expect(one.childCount).toBe(3);
    expect(one.child(2)).toBe(doc.child(2));
  });
});

describe('the view', () => {
  it('does not take DOM changes made while its observer is stopped', async () => {
    editor = loadedEditor('one\n\ntwo\n');
    document.body.appendChild(editor.view.dom);
    const { view } = editor;
    const text = (i: number) => view.dom.children[i].firstChild as Text;
    expect(withoutDomObserver(view, () => 'ran')).toBe('ran');
    withoutDomObserver(view, () => (text(0).data = 'changed'));
    // A change made after it, outside, is read into the document; the first one never is.
    text(1).data = 'seen';
    await until(() => view.state.doc.child(1).textContent === 'seen');
    expect(view.state.doc.child(1).textContent).toBe('seen');
    expect(view.state.doc.child(0).textContent).toBe('one');
  });

  it('keeps decoration sets as their parts, and draws a set made of them', () => {
    editor = loadedEditor('one\n\ntwo\n');
    const { doc } = editor.state;
    const second = doc.child(0).nodeSize;
    const block = Decoration.node(0, second, { class: 'lw-block' });
    const word = Decoration.inline(second + 1, second + 3, { class: 'lw-word' });
    const made = DecorationSet.create(doc, [block, word]);
    const { local, children } = partsOf(made);
    // Top-level node decorations are the set's own; the rest sit in a set per block.
    expect(local).toEqual([block]);
    expect(children.slice(0, 2)).toEqual([second, second + doc.child(1).nodeSize]);
    expect(children[2]).toBeInstanceOf(DecorationSet);
    const rebuilt = setOfParts(local, children);
    expect(rebuilt.find().map((d) => [d.from, d.to])).toEqual(made.find().map((d) => [d.from, d.to]));
    expect(partsOf(DecorationSet.empty)).toEqual({ local: [], children: [] });
    editor.view.setProps({ decorations: () => setOfParts(local, children) });
    expect(editor.view.dom.children[0].classList.contains('lw-block')).toBe(true);
    expect(editor.view.dom.querySelector('.lw-word')?.textContent).toBe('tw');
  });
});

describe('the DOM parser', () => {
  it('keeps its tag rules in the order it tries them', () => {
    editor = headlessEditor('');
    const parser = PmDOMParser.fromSchema(editor.schema);
    const rules = tagRules(parser);
    expect(rules.every((r) => typeof r.tag === 'string')).toBe(true);
    const first = (el: HTMLElement) => rules.find((r) => el.matches(r.tag) && (!r.getAttrs || r.getAttrs(el) !== false));
    expect(first(document.createElement('p'))?.node).toBe('paragraph');
    expect(first(document.createElement('strong'))?.mark).toBe('bold');
    const h2 = document.createElement('h2');
    expect(first(h2)?.node).toBe('heading');
    expect(first(h2)?.getAttrs?.(h2)).toMatchObject({ level: 2 });
  });
});

describe('React', () => {
  /** A focused element whose contentEditable property answers as a browser's does, and a state to render again. */
  function focusedEditable(hide: boolean) {
    const dom = document.createElement('div');
    dom.setAttribute('contenteditable', 'true');
    dom.tabIndex = 0;
    Object.defineProperty(dom, 'contentEditable', { configurable: true, get: () => dom.getAttribute('contenteditable') ?? 'inherit' });
    if (hide) hideSelectionFromReact(dom);
    document.body.appendChild(dom);
    dom.focus();
    let bump = () => {};
    function Counter() {
      const [n, setN] = useState(0);
      bump = () => setN((x) => x + 1);
      return <span>{n}</span>;
    }
    const view = render(<Counter />);
    return { dom, rerender: () => act(() => bump()), done: () => (view.unmount(), dom.remove()) };
  }

  it.each([
    ['asks an editable element for its caret on every commit', false, true],
    ['does not ask the editor\'s element', true, false],
  ])('%s', (_name, hide, asked) => {
    const { dom, rerender, done } = focusedEditable(hide);
    expect(document.activeElement).toBe(dom);
    const spy = vi.spyOn(window, 'getSelection');
    try {
      rerender();
      expect(spy.mock.calls.length > 0).toBe(asked);
      // The attribute, which the browser and the editor go by, is left as it was.
      expect(dom.getAttribute('contenteditable')).toBe('true');
    } finally {
      spy.mockRestore();
      done();
    }
  });

  it('keeps the attribute for the editor to set', () => {
    const dom = document.createElement('div');
    hideSelectionFromReact(dom);
    dom.contentEditable = 'false';
    expect(dom.getAttribute('contenteditable')).toBe('false');
    expect(dom.contentEditable).toBe('false');
    dom.contentEditable = 'true';
    expect(dom.contentEditable).toBe('inherit');
  });
});
