// Decorations that depend only on the text inside one textblock (wiki links, code tokens).
// After a change only the textblocks the change touched are decorated again; the rest of the
// set is mapped. A keystroke in a 1 MB note therefore costs one block, not one document.

import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, type PluginKey, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorProps } from '@tiptap/pm/view';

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

type SetOfParts = new (local: Decoration[], children: (number | DecorationSet)[]) => DecorationSet;

/**
 * The decorations of all of `doc`. DecorationSet.create looks through all the decorations once
 * for every top-level block, seconds for a long note with much code; here each block's are
 * made into a set of their own and those are put together as the editor's own sets are made
 * (the top-level blocks with their sets, in order).
 */
export function wholeSet(doc: PmNode, decorate: DecorateBlock): DecorationSet {
  const children: (number | DecorationSet)[] = [];
  doc.forEach((block, offset) => {
    if (block.isLeaf) return;
    // Positions inside the block, from the start of its content.
    const own = block.isTextblock ? decorate(block, -1) : decorateRange(block, 0, block.content.size, decorate);
    if (own.length) children.push(offset, offset + block.nodeSize, DecorationSet.create(block, own));
  });
  return children.length ? new (DecorationSet as unknown as SetOfParts)([], children) : DecorationSet.empty;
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
      init: (_, { doc }) => full(doc),
      apply(tr, set) {
        if (!tr.docChanged) return set.map(tr.mapping, tr.doc);
        const ranges = changedRanges(tr);
        if (ranges === null) return full(tr.doc);
        const doc = tr.doc;
        const size = doc.content.size;
        let next = set.map(tr.mapping, doc);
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
      },
    },
    props: {
      ...props,
      decorations(state) {
        return key.getState(state);
      },
    },
  });
}

export { Decoration, DecorationSet };
