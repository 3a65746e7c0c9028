// The note's Markdown, written block by block. The Markdown extension's writer appends to one
// growing text and re-reads its end at every step, which takes time in the square of the note's
// length (minutes for a 1 MB note). Here each top-level block is written on its own and kept
// with the block: document nodes are immutable, so after a keystroke only the changed block is
// written again and the rest is taken from what is kept.

import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { collapseWhitespace, keepsMarker, sameListKind, writesNothing } from './blockWriters';
import { patchBlock } from './htmlBlockPatch';
import { backAsRead, confirmed } from './edits';
import { sourceMapOf, type KeptBlock, type SourceMap } from './sourceMap';
import { documentOfOne, markdownStorage, serializerWithFixedTables, type MarkdownSerializer } from '../pmInternals';
import { documentOf, markdownStateOf, type Written } from './document';

/** The extension's writer for `editor`, its tables read once. */
function serializerOf(editor: Editor): MarkdownSerializer {
  const state = markdownStateOf(editor);
  return (state.serializer ??= serializerWithFixedTables(markdownStorage(editor).serializer));
}

const LIST_TYPES = new Set(['bulletList', 'taskList', 'orderedList']);

/**
 * What a block's Markdown depends on besides the block: for a list, the lists right before it
 * and their markers (they decide its own). Everything else is written the same wherever it stands.
 */
function context(doc: PmNode, index: number): string {
  if (!LIST_TYPES.has(doc.child(index).type.name)) return '';
  let before = '';
  for (let i = index - 1; i >= 0; i--) {
    const prev = doc.child(i);
    if (writesNothing(prev)) continue;
    if (!LIST_TYPES.has(prev.type.name)) break;
    before += `${prev.type.name} ${(prev.attrs.markup as string | null) ?? ''},`;
  }
  return before;
}

/** Block `index` of `doc` written as it would be inside the whole document, with `eol` as its line ends. */
function writeBlock(editor: Editor, doc: PmNode, index: number, eol: string): Written {
  const note = documentOf(editor);
  const block = doc.child(index);
  const ctx = context(doc, index) + eol;
  const last = note.last[index];
  if (last && last.block === block && last.context === ctx) return last;
  const hit = note.written.get(block);
  if (hit && hit.context === ctx) return hit;
  // Written as the only block of the document, at its own index.
  const markdown = serializerOf(editor).serialize(documentOfOne(doc, collapseWhitespace(block), index)).replace(/\n+$/, '');
  const written = { block, context: ctx, markdown: eol === '\n' ? markdown : markdown.replace(/\n/g, eol) };
  note.written.set(block, written);
  return written;
}

/**
 * Which top-level blocks of `doc` are written as the text they were read from: each one that is
 * still the node (or run of nodes) read for it. A list next to a list written afresh is written
 * afresh too when its marker as the note wrote it would not keep the two apart.
 */
function verbatim(editor: Editor, doc: PmNode): (KeptBlock | null)[] {
  const map = sourceMapOf(editor);
  const at: (KeptBlock | null)[] = new Array(doc.childCount).fill(null);
  if (!map) return at;
  const count = doc.childCount;
  for (let i = 0; i < count; ) {
    const kept = map.kept.get(doc.child(i));
    const length = kept ? kept.nodes.length : 0;
    // Run on every keystroke over every block: no closures, and the read-back only for the doubtful.
    let same = length > 0 && i + length <= count;
    for (let j = 0; same && j < length; j++) same = doc.child(i + j) === kept!.nodes[j];
    if (same && (!kept!.unsure || confirmed(editor, map, kept!))) {
      for (let j = 0; j < length; j++) at[i + j] = kept!;
      i += length;
    } else i++;
  }
  // Blocks edited in their place (the run of nodes between two kept blocks) and back as they
  // were read: their text as read.
  for (let i = 0; i < doc.childCount; i++) {
    if (at[i]) continue;
    let end = i;
    while (end < doc.childCount && !at[end]) end++;
    const before = i === 0 ? -1 : at[i - 1]!.seq;
    const after = end === doc.childCount ? map.blocks.length : at[end]!.seq;
    if (after >= before + 2) {
      const run: PmNode[] = [];
      for (let k = i; k < end; k++) run.push(doc.child(k));
      const back = backAsRead(map, before + 1, after - 1, run);
      if (back) for (let k = i; k < end; k++) at[k] = back[k - i];
      else if (after === before + 2 && !map.blocks[before + 1].places?.some((p) => p.some((place) => !place.tail))) {
        // A block read through HTML: its edit placed by the text beside it.
        const patched = patchBlock(editor, map, map.blocks[before + 1], run);
        for (let k = i; k < end; k++) at[k] = patched;
      }
    }
    i = end;
  }
  const clear = (kept: KeptBlock | null) => {
    if (!kept) return false;
    for (let k = 0; k < at.length; k++) if (at[k] === kept) at[k] = null;
    return true;
  };
  for (let changed = true; changed; ) {
    changed = false;
    for (let i = 0; i < doc.childCount; i++) {
      if (!LIST_TYPES.has(doc.child(i).type.name)) continue;
      let j = i + 1;
      while (j < doc.childCount && writesNothing(doc.child(j))) j++;
      if (j >= doc.childCount || !LIST_TYPES.has(doc.child(j).type.name)) continue;
      const a = at[i];
      const b = at[j];
      if (a && b && (a === b || a.seq + 1 === b.seq)) continue;
      // Lists that keep their own markers there stay apart as they are.
      if (!sameListKind(doc.child(i), doc.child(j)) || ((!a || keepsMarker(doc, i)) && (!b || keepsMarker(doc, j)))) continue;
      if (clear(a) || clear(b)) changed = true;
    }
  }
  return at;
}

/** One piece of the note's Markdown: a block's kept text, or what the writer made of a block. */
export interface Piece {
  node: PmNode;
  markdown: string;
  kept: KeptBlock | null;
  /** The place among the note's blocks as read: of its kept block, or of the one block it was written in place of. */
  seq?: number;
}

/** For block `i` written afresh: the place of the one block as read it stands in for, between two kept ones. */
function standsFor(at: (KeptBlock | null)[], i: number, blocks: number): number | undefined {
  const before = i === 0 ? -1 : at[i - 1]?.seq;
  const after = i + 1 === at.length ? blocks : at[i + 1]?.seq;
  return before !== undefined && after === before + 2 ? before + 1 : undefined;
}

/** The pieces the note's Markdown is made of, in order. */
export function pieces(editor: Editor, doc: PmNode = editor.state.doc): Piece[] {
  const note = documentOf(editor);
  const at = verbatim(editor, doc);
  const map = sourceMapOf(editor);
  const eol = map?.eol ?? '\n';
  const all: (Written | null)[] = new Array(doc.childCount).fill(null);
  const out: Piece[] = [];
  for (let i = 0; i < doc.childCount; i++) {
    const kept = at[i];
    if (kept) {
      if (kept.nodes[0] === doc.child(i)) out.push({ node: doc.child(i), markdown: kept.source, kept, seq: kept.seq });
      continue;
    }
    const written = writeBlock(editor, doc, i, eol);
    all[i] = written;
    if (written.markdown) out.push({ node: doc.child(i), markdown: written.markdown, kept: null, seq: map && standsFor(at, i, map.blocks.length) });
  }
  if (doc === editor.state.doc) note.last = all;
  return out;
}

/**
 * What goes between two pieces: the note's own lines between the blocks they are, where they
 * stood next to each other; a blank line else. Beside a block written afresh only lines with a
 * blank one among them are taken: without, the blocks might not stay apart.
 */
function between(map: SourceMap | undefined, prev: Piece, piece: Piece, gap: string): string {
  if (!map || prev.seq === undefined || prev.seq + 1 !== piece.seq) return gap;
  const after = prev.kept?.after ?? map.blocks[prev.seq].after;
  return (prev.kept && piece.kept) || /(?:\r\n?|\n)[ \t]*(?:\r\n?|\n)/.test(after) ? after : gap;
}

/**
 * The document as the note's Markdown: its blocks' Markdown separated by blank lines, where
 * blocks read from the note and left alone keep their text and the lines between them.
 */
export function writeMarkdown(editor: Editor, doc: PmNode = editor.state.doc): string {
  const map = sourceMapOf(editor);
  // Built by appending, not joining: the engine then links the pieces instead of copying a
  // megabyte on every keystroke, and copies once when the text is finally read.
  let out = '';
  let prev: Piece | null = null;
  const gap = (map?.eol ?? '\n').repeat(2);
  for (const piece of pieces(editor, doc)) {
    if (!out) out = piece.seq === 0 ? map!.lead : '';
    else out += between(map, prev!, piece, gap);
    out += piece.markdown;
    prev = piece;
  }
  return out && map ? out + map.tail : out;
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
    const doc = editor.state.doc;
    const until = performance.now() + sliceMs;
    const map = sourceMapOf(editor);
    // Blocks read from the note are saved as their text until they are edited.
    for (; index < doc.childCount && performance.now() < until; index++)
      if (!map?.kept.has(doc.child(index))) writeBlock(editor, doc, index, map?.eol ?? '\n');
    if (index < doc.childCount) timer = setTimeout(step, 0);
  };
  timer = setTimeout(step, 0);
  return () => clearTimeout(timer);
}
