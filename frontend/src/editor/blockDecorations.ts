// Decorations that depend only on the text inside one textblock (wiki links, code tokens).
// After a change only the textblocks the change touched are decorated again; the rest of the
// set is mapped. A keystroke in a 1 MB note therefore costs one block, not one document.
// On a long note the top-level blocks are decorated when they are drawn (renderWindow.ts): a
// block not drawn yet shows nothing, and the editor looks through every block's decorations
// at each update.

import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, type PluginKey, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorProps } from '@tiptap/pm/view';
import { partsOf, setOfParts } from './pmInternals';
import { blocksToDraw, firstDrawn } from './renderWindow';

/** Decorations for one textblock at `pos` (the position before its opening token). */
export type DecorateBlock = (block: PmNode, pos: number) => Decoration[];

function decorateRange(doc: PmNode, from: number, to: number, decorate: DecorateBlock): Decoration[] {
  const out: Decoration[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isTextblock) return true;
    out.push(...decorate(node, pos));
    return false;
  });
  return out;
}

/** The decorations of top-level block `block`, as a set of its own (positions from its content). */
function blockSet(block: PmNode, decorate: DecorateBlock): DecorationSet | null {
  if (block.isLeaf) return null;
  const own = block.isTextblock ? decorate(block, -1) : decorateRange(block, 0, block.content.size, decorate);
  return own.length ? DecorationSet.create(block, own) : null;
}

/**
 * The decorations of all of `doc`, or of its top-level blocks from..to. DecorationSet.create
 * looks through all the decorations once for every top-level block, seconds for a long note
 * with much code; here each block's are made into a set of their own and those are put
 * together as the editor's own sets are made (the top-level blocks with their sets, in order).
 */
export function wholeSet(doc: PmNode, decorate: DecorateBlock, range?: [number, number]): DecorationSet {
  const children: (number | DecorationSet)[] = [];
  doc.forEach((block, offset, i) => {
    if (range && (i < range[0] || i > range[1])) return;
    const set = blockSet(block, decorate);
    if (set) children.push(offset, offset + block.nodeSize, set);
  });
  return children.length ? setOfParts([], children) : DecorationSet.empty;
}

/** `set` with the decorations of those of `blocks` (top-level, by offset) that have none in it. */
function withBlocks(set: DecorationSet, blocks: { offset: number; node: PmNode }[], decorate: DecorateBlock): DecorationSet {
  const { local, children } = partsOf(set);
  const starts: number[] = [];
  for (let i = 0; i < children.length; i += 3) starts.push(children[i] as number);
  const has = (offset: number) => {
    let lo = 0;
    let hi = starts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (starts[mid] < offset) lo = mid + 1;
      else hi = mid;
    }
    return starts[lo] === offset;
  };
  const added: (number | DecorationSet)[][] = [];
  for (const { offset, node } of blocks) {
    if (has(offset) || (local.length && set.find(offset, offset + node.nodeSize).length)) continue;
    const own = blockSet(node, decorate);
    if (own) added.push([offset, offset + node.nodeSize, own]);
  }
  if (!added.length) return set;
  added.sort((a, b) => (a[0] as number) - (b[0] as number));
  const merged: (number | DecorationSet)[] = [];
  let k = 0;
  for (let i = 0; i < children.length; i += 3) {
    while (k < added.length && (added[k][0] as number) < (children[i] as number)) merged.push(...added[k++]);
    merged.push(children[i], children[i + 1], children[i + 2]);
  }
  while (k < added.length) merged.push(...added[k++]);
  return setOfParts(local, merged);
}

/**
 * The stretches of `tr.doc` that the transaction may have changed, or null when it cannot
 * tell (then everything is decorated again).
 */
export function changedRanges(tr: Transaction): [number, number][] | null {
  const ranges: [number, number][] = [];
  let unknown = false;
  tr.steps.forEach((step, i) => {
    const after = tr.mapping.slice(i + 1);
    let mapped = false;
    step.getMap().forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      mapped = true;
      ranges.push([after.map(newStart, -1), after.map(newEnd, 1)]);
    });
    if (mapped) return;
    // Mark and attribute steps move nothing, so their map is empty; their own positions say
    // where they acted.
    const s = step as unknown as { from?: number; to?: number; pos?: number };
    if (typeof s.from === 'number' && typeof s.to === 'number') ranges.push([after.map(s.from, -1), after.map(s.to, 1)]);
    else if (typeof s.pos === 'number') ranges.push([after.map(s.pos, -1), after.map(s.pos + 1, 1)]);
    else unknown = true;
  });
  return unknown ? null : ranges;
}

/** A plugin whose decorations are `decorate` applied to every textblock, kept up incrementally. */
export function blockDecorationPlugin(
  key: PluginKey<DecorationSet>,
  decorate: DecorateBlock,
  props: Omit<EditorProps, 'decorations'> = {},
): Plugin<DecorationSet> {
  const full = (doc: PmNode) => wholeSet(doc, decorate);
  return new Plugin<DecorationSet>({
    key,
    state: {
      init: (_, { doc, selection }) => wholeSet(doc, decorate, firstDrawn(doc, selection.$head) ?? undefined),
      apply: (tr, set) => update(tr, set),
    },
    props: {
      ...props,
      decorations(state) {
        return key.getState(state);
      },
    },
  });

  function update(tr: Transaction, set: DecorationSet): DecorationSet {
    const ranges = tr.docChanged ? changedRanges(tr) : [];
    if (ranges === null) return full(tr.doc);
    const doc = tr.doc;
    const size = doc.content.size;
    let next = set.map(tr.mapping, doc);
    // Blocks drawn now are decorated whole first, the changed textblocks in them again below.
    const drawn = blocksToDraw(tr);
    if (drawn.length) next = withBlocks(next, drawn, decorate);
    const done = new Set<number>();
    for (const [a, b] of ranges) {
      // One position either side reaches the blocks a deletion or a join left adjacent.
      const from = Math.max(0, Math.min(a, b) - 1);
      const to = Math.min(size, Math.max(a, b) + 1);
      doc.nodesBetween(from, to, (node, pos) => {
        if (!node.isTextblock) return true;
        if (done.has(pos)) return false;
        done.add(pos);
        const stale = next.find(pos + 1, pos + node.nodeSize - 1);
        if (stale.length) next = next.remove(stale);
        const fresh = decorate(node, pos);
        if (fresh.length) next = next.add(doc, fresh);
        return false;
      });
    }
    return next;
  }
}

export { Decoration, DecorationSet };
