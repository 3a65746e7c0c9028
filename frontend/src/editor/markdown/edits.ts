// Following the edits of a loaded note in its source map: a step that changes plain text
// inside a verbatim run of a kept block is made to that block's source too (splice.ts); blocks
// that come back to their state as read take their text as read again.

import { Extension, type Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, type Transaction } from '@tiptap/pm/state';
import { collapseWhitespace } from './blockWriters';
import { MARKDOWN_STATE, newMarkdownState } from './document';
import { readBack } from './read';
import { sourceBlockText } from './sourceBlock';
import { sameNodes, sourceMapOf, type KeptBlock, type SourceMap } from './sourceMap';
import { followSteps, type NodePlaces } from './splice';

/** Each step of `tr` that changes text inside a kept block, made to that block's source too. */
function trackEdits(map: SourceMap, tr: Transaction): void {
  followSteps(
    tr,
    (node) => map.kept.get(node),
    (old, nodes, source, places, sure) => keep(map, old, nodes, source, places, !sure || !!old.unsure),
    (node, old) => sourceBlockText(old, node),
  );
}

/** Remembers `nodes` as block `old` now, with `source` as its text. */
function keep(map: SourceMap, old: KeptBlock, nodes: PmNode[], source: string, places: NodePlaces[] | undefined, unsure = false): KeptBlock {
  const loaded = old.loaded ?? old;
  const block: KeptBlock = { source, nodes, after: old.after, seq: old.seq, loaded, items: old.items, places };
  if (unsure && source !== loaded.source) block.unsure = true;
  map.blocks[old.seq] = block;
  for (const n of nodes) map.kept.set(n, block);
  return block;
}

/**
 * `nodes`, standing where blocks `first` to `last` were and not known as them, when they are
 * those blocks as they were read (edits undone): each node's block as read again, so that they
 * are written as their text; else null.
 */
export function backAsRead(map: SourceMap, first: number, last: number, nodes: PmNode[]): KeptBlock[] | null {
  if (last < first || map.unlike.has(nodes[0])) return null;
  const reads: KeptBlock[] = [];
  let at = 0;
  for (let seq = first; seq <= last; seq++) {
    const old = map.blocks[seq];
    const read = old?.loaded ?? old;
    if (!read || !sameNodes(read.nodes, nodes.slice(at, at + read.nodes.length))) break;
    reads.push(read);
    at += read.nodes.length;
  }
  if (reads.length !== last - first + 1 || at !== nodes.length) {
    map.unlike.add(nodes[0]);
    return null;
  }
  const out: KeptBlock[] = [];
  at = 0;
  for (const read of reads) {
    const block = keep(map, map.blocks[read.seq], nodes.slice(at, at + read.nodes.length), read.source, read.places);
    for (const _ of read.nodes) out.push(block);
    at += read.nodes.length;
  }
  return out;
}

/**
 * Whether kept block `block` reads back as its nodes; a block with no edit in doubt does. A
 * block found right stays so (its nodes do not change).
 */
export function confirmed(editor: Editor, map: SourceMap, block: KeptBlock): boolean {
  if (!block.unsure) return true;
  if (map.unlike.has(block.nodes[0])) return false;
  const back = readBack(editor, map.refs ? `${block.source}\n\n${map.refs}` : block.source);
  if (!sameNodes(back, block.nodes.map(collapseWhitespace))) {
    map.unlike.add(block.nodes[0]);
    return false;
  }
  block.unsure = false;
  return true;
}

/** Follows the edits of each editor in its source map. */
export const SourceTracking = Extension.create({
  name: MARKDOWN_STATE,
  addStorage: newMarkdownState,
  addProseMirrorPlugins() {
    const editor = this.editor;
    return [
      new Plugin({
        state: {
          init: () => null,
          apply(tr, value) {
            const map = tr.docChanged ? sourceMapOf(editor) : undefined;
            if (map) trackEdits(map, tr);
            return value;
          },
        },
      }),
    ];
  },
});
