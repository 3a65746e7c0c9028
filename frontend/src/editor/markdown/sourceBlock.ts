// The source block: Markdown that the editor cannot hold as it is (front matter, comments,
// reference definitions, HTML it has no node for, a linked picture...) shown and kept as its
// text, and the keys that keep other text from being joined into it.

import { Extension, Node as TiptapNode } from '@tiptap/core';
import type { Node as PmNode, Schema } from '@tiptap/pm/model';
import { TextSelection, type EditorState } from '@tiptap/pm/state';
import type { MdState } from './blockWriters';
import { sameNodes, type KeptBlock } from './sourceMap';

const LINE_END = /\r\n?|\n/g;

/** A block of Markdown kept as its text. */
export const MarkdownSource = TiptapNode.create({
  name: 'markdownSource',
  group: 'block',
  content: 'text*',
  marks: '',
  code: true,
  defining: true,
  // Before the code block's rule for every pre.
  parseHTML: () => [{ tag: 'pre[data-md-source]', preserveWhitespace: 'full' as const, priority: 60 }],
  renderHTML: () => ['pre', { 'data-md-source': '', class: 'md-source', spellcheck: 'false' }, ['code', 0]],
  addStorage: () => ({
    markdown: {
      serialize(state: MdState, node: PmNode) {
        state.text(node.textContent, false);
        state.closeBlock(node);
      },
    },
  }),
});

/**
 * A source block for `text`. It holds line feeds only, as the editor reads text back from the
 * page; sourceText puts the note's own line ends back.
 */
export function sourceNode(schema: Schema, text: string): PmNode {
  const lf = text.replace(LINE_END, '\n');
  return schema.nodes.markdownSource.create(null, lf ? schema.text(lf) : null);
}

/** The text of source block `node` with the line ends of `was`, the text it was read from. */
function sourceText(node: PmNode, was: string): string {
  const end = /\r\n?|\n/.exec(was)?.[0] ?? '\n';
  return end === '\n' ? node.textContent : node.textContent.replace(/\n/g, end);
}

/** A source block's text; as it was read when it is back to that. */
export function sourceBlockText(old: KeptBlock, node: PmNode): string {
  const first = old.loaded ?? old;
  return sameNodes(first.nodes, [node]) ? first.source : sourceText(node, first.source);
}

/**
 * Where Backspace at the start of a top-level block, or Delete at its end, would join it with
 * a source block next to it (front matter, a reference definition, a comment, HTML): the caret
 * moves into that block instead, since text joined to it would become part of its Markdown.
 */
function stepIntoSource(state: EditorState, dir: -1 | 1): TextSelection | null {
  const { selection } = state;
  if (!selection.empty) return null;
  const $pos = selection.$from;
  if ($pos.depth < 1) return null;
  for (let d = 1; d <= $pos.depth; d++) {
    if (dir < 0 ? $pos.index(d) !== 0 : $pos.index(d) !== $pos.node(d).childCount - (d === $pos.depth ? 0 : 1)) return null;
  }
  if (dir < 0 ? $pos.parentOffset !== 0 : $pos.parentOffset !== $pos.parent.content.size) return null;
  const index = $pos.index(0);
  const here = state.doc.child(index);
  const other = dir < 0 ? (index > 0 ? state.doc.child(index - 1) : null) : index + 1 < state.doc.childCount ? state.doc.child(index + 1) : null;
  if (!other || (here.type.name !== 'markdownSource' && other.type.name !== 'markdownSource')) return null;
  // An empty paragraph goes as usual: nothing of it would be joined.
  if (here.type.name === 'paragraph' && !here.content.size) return null;
  const edge = dir < 0 ? $pos.before(1) : $pos.after(1);
  return TextSelection.near(state.doc.resolve(dir < 0 ? edge - 1 : edge + 1), dir < 0 ? -1 : 1) as TextSelection;
}

export const SourceBlockEdges = Extension.create({
  name: 'lwSourceBlockEdges',
  priority: 1000,
  addKeyboardShortcuts() {
    const move = (dir: -1 | 1) => () => {
      const target = stepIntoSource(this.editor.state, dir);
      if (!target) return false;
      this.editor.view.dispatch(this.editor.state.tr.setSelection(target).scrollIntoView());
      return true;
    };
    return { Backspace: move(-1), Delete: move(1) };
  },
});
