// The note's Markdown, written block by block. The Markdown extension's writer appends to one
// growing text and re-reads its end at every step, which takes time in the square of the note's
// length (minutes for a 1 MB note). Here each top-level block is written on its own and kept
// with the block: document nodes are immutable, so after a keystroke only the changed block is
// written again and the rest is taken from what is kept.

import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { collapseWhitespace, writesNothing } from './markdownSpec';

interface Serializer {
  serialize(content: PmNode): string;
  nodes: unknown;
  marks: unknown;
}

interface Written {
  block: PmNode;
  context: string;
  markdown: string;
}

interface Writer {
  serializer: Serializer;
  /** Each block's Markdown with the context it was written in. */
  kept: WeakMap<PmNode, Written>;
  /** The blocks of the last document written, by index: a keystroke leaves most in place. */
  last: Written[];
}

const writers = new WeakMap<Editor, Writer>();

function writerOf(editor: Editor): Writer {
  let writer = writers.get(editor);
  if (!writer) {
    const base = (editor.storage as unknown as { markdown: { serializer: Serializer } }).markdown.serializer;
    // Its node and mark tables read once; the extension rebuilds them on every call.
    const serializer = Object.create(base, { nodes: { value: base.nodes }, marks: { value: base.marks } });
    writer = { serializer, kept: new WeakMap(), last: [] };
    writers.set(editor, writer);
  }
  return writer;
}

const LIST_TYPES = new Set(['bulletList', 'taskList', 'orderedList']);

/**
 * What a block's Markdown depends on besides the block: for a list, the lists right before it
 * (they decide its marker). Everything else is written the same wherever it stands.
 */
function context(doc: PmNode, index: number): string {
  if (!LIST_TYPES.has(doc.child(index).type.name)) return '';
  let before = '';
  for (let i = index - 1; i >= 0; i--) {
    const prev = doc.child(i);
    if (writesNothing(prev)) continue;
    if (!LIST_TYPES.has(prev.type.name)) break;
    before += `${prev.type.name},`;
  }
  return before;
}

/** Block `index` of `doc` written as it would be inside the whole document. */
function writeBlock(writer: Writer, doc: PmNode, index: number): Written {
  const block = doc.child(index);
  const ctx = context(doc, index);
  const last = writer.last[index];
  if (last && last.block === block && last.context === ctx) return last;
  const hit = writer.kept.get(block);
  if (hit && hit.context === ctx) return hit;
  // The writer walks the children of what it is given; this stand-in for the document yields
  // only the one block, at its own index, and is the document in every other respect.
  const asRead = collapseWhitespace(block);
  const alone = Object.create(doc, {
    forEach: { value: (f: (node: PmNode, offset: number, index: number) => void) => f(asRead, 0, index) },
  }) as PmNode;
  const written = { block, context: ctx, markdown: writer.serializer.serialize(alone).replace(/\n+$/, '') };
  writer.kept.set(block, written);
  return written;
}

/** The document as the note's Markdown: its blocks' Markdown separated by blank lines. */
export function writeMarkdown(editor: Editor, doc: PmNode = editor.state.doc): string {
  const writer = writerOf(editor);
  const all: Written[] = [];
  // Built by appending, not joining: the engine then links the pieces instead of copying a
  // megabyte on every keystroke, and copies once when the text is finally read.
  let out = '';
  for (let i = 0; i < doc.childCount; i++) {
    const written = writeBlock(writer, doc, i);
    all.push(written);
    if (!written.markdown) continue;
    out = out ? `${out}\n\n${written.markdown}` : written.markdown;
  }
  if (doc === editor.state.doc) writer.last = all;
  return out;
}

/**
 * Writes the blocks of the current document ahead, a slice at a time between other work, so
 * that the first change after opening a long note does not have to write all of it. Returns
 * the function that stops it.
 */
export function warmUp(editor: Editor, sliceMs = 8): () => void {
  let index = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    if (editor.isDestroyed) return;
    const writer = writerOf(editor);
    const doc = editor.state.doc;
    const until = performance.now() + sliceMs;
    while (index < doc.childCount && performance.now() < until) writeBlock(writer, doc, index++);
    if (index < doc.childCount) timer = setTimeout(step, 0);
  };
  timer = setTimeout(step, 0);
  return () => clearTimeout(timer);
}
