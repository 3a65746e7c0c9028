// Edits made to a block's source where they happen. Each text run the reader placed in the
// note is known by its position in its top-level node and its offset in the block's source;
// a step that replaces plain text inside such a run is made to the source at the offset it
// maps to, and the runs after it move along. Any other change leaves the new node unknown
// to the source map, and the writer writes that block afresh.

import { Mark, Slice, type Node as PmNode } from '@tiptap/pm/model';
import { AddMarkStep, RemoveMarkStep, ReplaceStep } from '@tiptap/pm/transform';
import type { Transaction } from '@tiptap/pm/state';
import type { TextblockRuns } from './tokenReader';

/** A run of text in a node: its position in the node's content, its length, its offset in the block's source. */
export interface Run {
  at: number;
  length: number;
  source: number;
  kind: RunKind;
}

/** Plain text, the text of a code span, a line of a code block. */
export type RunKind = 'text' | 'span' | 'block';

/** A text block in a node: where its content starts and how long it is, where its source ends (-1: not known), its runs. */
export interface Place {
  start: number;
  size: number;
  end: number;
  runs: Run[];
  /** Read the HTML way: only its end, after plain text that is the source's last character, is known. */
  tail?: boolean;
}

export type NodePlaces = Place[];

/** What the splicer needs of a kept block (see KeptBlock). */
export interface SplicedBlock {
  source: string;
  nodes: PmNode[];
  places?: NodePlaces[];
}

/**
 * The reader's runs (note offsets) as places in the block's `nodes` (block offsets), each
 * checked against the block's source. Null when the text blocks do not line up.
 */
export function placeRuns(nodes: PmNode[], textblocks: TextblockRuns[], blockStart: number, source: string): NodePlaces[] | null {
  let t = 0;
  const out: NodePlaces[] = [];
  for (const node of nodes) {
    const places: Place[] = [];
    let ok = true;
    const add = (block: PmNode, start: number) => {
      const tb = textblocks[t++];
      if (!tb) return (ok = false);
      const runs: Run[] = [];
      for (const r of tb.runs) {
        const run = { at: start + r.at, length: r.length, source: r.source - blockStart, kind: r.kind };
        // Only where the node's text is the source's, character for character.
        if (run.source >= 0 && node.textBetween(run.at, run.at + run.length) === source.slice(run.source, run.source + run.length)) runs.push(run);
      }
      const end = tb.end >= 0 && tb.end - blockStart <= source.length ? tb.end - blockStart : -1;
      places.push({ start, size: block.content.size, end, runs });
      return false;
    };
    if (node.isTextblock) add(node, 0);
    else
      node.descendants((child, pos) => {
        if (!ok) return false;
        return child.isTextblock ? add(child, pos + 1) : true;
      });
    if (!ok) return null;
    out.push(places);
  }
  return t === textblocks.length ? out : null;
}

/**
 * For a block read the HTML way: its last text block, when nothing follows it in the block, as
 * a place whose only known point is its end (the end of the block's source).
 */
export function tailPlaces(nodes: PmNode[], source: string): NodePlaces[] | null {
  const node = nodes[nodes.length - 1];
  let found: Place | null = null;
  const last = (n: PmNode, start: number): void => {
    if (n.isTextblock) found = { start, size: n.content.size, end: source.replace(/\s+$/, '').length, runs: [], tail: true };
    else if (n.lastChild && !n.lastChild.isInline) last(n.lastChild, start + n.content.size - n.lastChild.nodeSize + 1);
  };
  last(node, 0);
  if (!found) return null;
  return nodes.map((n) => (n === node ? [found!] : []));
}

/** Characters next to which an edit may change the Markdown around it. */
const LOUD = /[*_~`[\]()<>!\\&#|\n\r]/;
const DELIMITER = /[*_~]/;
/** What may be typed into text as it stands: letters, digits, blanks, and punctuation outside ASCII but for a few. */
const INERT = /^(?:[\p{L}\p{N}\p{M} ,?'"%]|(?![\x00-\x7f])[\p{P}\p{S}])*$/u;
const WORD = /[\p{L}\p{N}\p{M}]/u;
/** A line's start up to its text: blanks, quote markers, a list marker. */
const LINE_START = /(?:^|\n)[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)?$/;

/** Whether a change is known to change nothing around it, may do so, or must not be made to the source. */
type Safety = 'yes' | 'doubt' | 'no';

/**
 * Whether replacing `deleted` at `at` of `src` by `inserted` changes nothing around it. `run`
 * is the run's text after the change and `runStart` where it starts; `atEnd`, that the change
 * ends where its text block's source does; `afterClose`, that it follows the last thing there;
 * `putBack`, that deleted text is put back at once with other marks.
 */
function safe(
  src: string,
  at: number,
  deleted: string,
  inserted: string,
  kind: RunKind,
  run: string,
  runStart: number,
  atEnd: boolean,
  afterClose: boolean,
  putBack: boolean,
): Safety {
  if (/[\n\r\t]/.test(deleted + inserted)) return 'no';
  const prev = src[at - 1] ?? '\n';
  const next = src[at + deleted.length] ?? '\n';
  // In code only a fence ends it; a code span loses one blank at each end when it has both.
  if (kind === 'block') return /[`~]/.test(inserted) ? 'doubt' : 'yes';
  if (kind === 'span') {
    if (!/[^ ]/.test(run)) return 'no';
    // Right between its fences (no blank taken away), a blank at both ends would be.
    return inserted.includes('`') || (src[runStart - 1] === '`' && run.startsWith(' ') && run.endsWith(' ')) ? 'doubt' : 'yes';
  }
  if (!inserted) {
    // What comes together must not make a delimiter run, a double blank, or a blank at a
    // line's edge: what is taken away may leave Markdown that shows nothing (an empty link).
    if (!INERT.test(deleted)) return 'no';
    // Text moved out of a mark that keeps some of its own (a blank the link's end lets go of)
    // hides nothing: what reading it back shows decides.
    const joined = putBack && /\S/.test(run) ? 'doubt' : 'no';
    if (LOUD.test(prev) && LOUD.test(next)) return joined;
    if ((prev === ' ' || prev === '\n') && (next === ' ' || next === '\n')) return joined;
    return !(DELIMITER.test(prev) || DELIMITER.test(next)) || (WORD.test(prev) && WORD.test(next)) ? 'yes' : joined;
  }
  // Typed text may change the Markdown around it; if it shows differently, reading it back tells.
  if (!INERT.test(inserted) || !INERT.test(deleted)) return 'doubt';
  const first = inserted[0];
  const last = inserted[inserted.length - 1];
  if (/ {2}/.test(inserted)) return 'doubt';
  if (first === ' ' && (prev === ' ' || prev === '\n' || (DELIMITER.test(prev) && !afterClose))) return 'doubt';
  // A blank typed at the end of a text block goes at the end of its source, where the reader
  // drops it as the writer does; anywhere else it must stand between two characters.
  if (last === ' ' && !atEnd && (next === ' ' || next === '\n' || DELIMITER.test(next))) return 'doubt';
  if (prev === '_' || next === '_') return 'doubt';
  if (!WORD.test(first) && ((DELIMITER.test(prev) && !afterClose) || prev === '\\')) return 'doubt';
  if (!WORD.test(last) && DELIMITER.test(next)) return 'doubt';
  // At a line's start nothing that could start a block.
  if (LINE_START.test(src.slice(Math.max(0, at - 16), at)) && !/\p{L}/u.test(first)) return 'doubt';
  return 'yes';
}

/**
 * Whether unmarked `text` can follow the source's end at the end of `place`: after a link, code
 * or a closing mark, or after anything when it starts with a blank; in a block read the HTML
 * way, after plain unmarked text whose last character is the source's last (and no web
 * address, which would take the text in).
 */
function endsOpen(source: string, place: Place, node: PmNode, text: string): boolean {
  const last = source[place.end - 1] ?? '';
  // A blank ends whatever came before (a web address too).
  if (!place.tail) return /[)\]`>*~]/.test(last) || (text.startsWith(' ') && !/\s/.test(last));
  const before = place.size ? node.nodeAt(place.start + place.size - 1) : null;
  const held = before?.isText ? before.text! : '';
  return (
    !!before?.isText &&
    !before.marks.length &&
    held.endsWith(last) &&
    /[\p{L}\p{N}.!?。！？]/u.test(last) &&
    !/(?:[a-z][a-z0-9+.-]*:\/\/|www\.|@)\S*$/i.test(source.slice(Math.max(0, place.end - 200), place.end))
  );
}

const marksAt = (node: PmNode, pos: number) => node.nodeAt(pos)?.marks ?? Mark.none;

/** The block `kept` with text step `from`-`to` (positions in its node `k`) replaced by `text` with `marks`, or null. */
function spliceText(
  kept: SplicedBlock,
  k: number,
  node: PmNode,
  from: number,
  to: number,
  text: string,
  marks: readonly Mark[],
  putBack = false,
): { source: string; places: NodePlaces[]; sure: boolean } | null {
  const places = kept.places?.[k];
  if (!places) return null;
  const $from = node.resolve(from);
  const place = places.find((p) => p.start === $from.start());
  if (!place || !$from.parent.isTextblock || to > place.start + place.size) return null;
  const deleted = node.textBetween(from, to);
  let textOnly = true;
  node.nodesBetween(from, to, (n) => {
    if (n.isInline && !n.isText) textOnly = false;
    return textOnly;
  });
  if (!textOnly) return null;
  const sameMarks = (r: Run) => Mark.sameSet(marksAt(node, r.at), marks);
  // The run the change falls in: one that holds it inside; for typing at a run's edge, the run
  // before the caret, then the one after it, whose marks the typed text has.
  let run = place.runs.find((r) => r.at < from && to < r.at + r.length && (!text || sameMarks(r)));
  run ??= place.runs.find((r) => r.at <= from && to <= r.at + r.length && r.length > 0 && (!text || sameMarks(r)));
  let at: number;
  let grow: Run | null = null;
  if (run) at = run.source + (from - run.at);
  else if (from === to && from === place.start + place.size && place.end >= 0 && !marks.length && endsOpen(kept.source, place, node, text)) {
    // Unmarked text typed at the very end of a text block that ends in a link, code or a mark: the end of its source.
    at = place.end;
    grow = { at: from, length: 0, source: at, kind: 'text' };
  } else return null;
  const kind = run?.kind ?? 'text';
  const atEnd = to === place.start + place.size && place.end >= 0 && at + deleted.length === place.end;
  const runText = run ? kept.source.slice(run.source, at) + text + kept.source.slice(at + deleted.length, run.source + run.length) : text;
  if (kept.source.slice(at, at + deleted.length) !== deleted) return null;
  // Typing that may change the Markdown around it is made all the same (the next keystroke may
  // complete it: a blank, then a word); the writer reads such a block back before using it.
  const safety = safe(kept.source, at, deleted, text, kind, runText, run?.source ?? at, atEnd, !!grow, putBack);
  if (safety === 'no') return null;
  const sure = safety === 'yes';
  const delta = text.length - deleted.length;
  const source = kept.source.slice(0, at) + text + kept.source.slice(at + deleted.length);
  const after = at + deleted.length;
  const moved = (nodeIndex: number) =>
    kept.places![nodeIndex].map((p) => {
      const inNode = nodeIndex === k;
      const runs = p.runs.map((r) => {
        if (r === run) return { ...r, length: r.length + delta };
        return {
          ...r,
          at: inNode && r.at >= to ? r.at + delta : r.at,
          source: r.source >= after ? r.source + delta : r.source,
        };
      });
      if (p === place && grow) runs.push({ ...grow, length: text.length });
      return {
        start: inNode && p.start > from ? p.start + delta : p.start,
        size: p === place ? p.size + delta : p.size,
        end: p.end >= after ? p.end + delta : p.end,
        runs: p === place ? runs.sort((a, b) => a.at - b.at) : runs,
      };
    });
  return { source, places: kept.places!.map((_, i) => moved(i)), sure };
}

/**
 * Follows `tr` in the source map: for each step that changes text inside a run of a kept
 * block (typed, deleted, or its marks changed, which is the same text put back with other
 * marks), `register` is given the block's new nodes with their source. `keptOf` gives the
 * kept block a top-level node belongs to.
 */
export function followSteps<B extends SplicedBlock>(
  tr: Transaction,
  keptOf: (node: PmNode) => B | undefined,
  register: (old: B, nodes: PmNode[], source: string, places: NodePlaces[] | undefined, sure: boolean) => void,
  sourceText: (node: PmNode, old: B) => string,
): void {
  tr.steps.forEach((step, i) => {
    const doc = tr.docs[i];
    const next = tr.docs[i + 1] ?? tr.doc;
    const mark = step instanceof AddMarkStep || step instanceof RemoveMarkStep;
    if (!(step instanceof ReplaceStep || mark) || doc.childCount !== next.childCount) return;
    const { from, to } = step as unknown as { from: number; to: number };
    const $from = doc.resolve(from);
    if ($from.depth < 1 || to > $from.end(1)) return;
    const index = $from.index(0);
    const top = doc.child(index);
    const kept = keptOf(top);
    const k = kept ? kept.nodes.indexOf(top) : -1;
    if (!kept || k < 0) return;
    const now = next.child(index);
    const nodes = kept.nodes.map((n, j) => (j === k ? now : n));
    if (now.eq(top)) return register(kept, nodes, kept.source, kept.places, true);
    if (top.type.name === 'markdownSource') {
      // A source block is its text.
      if (!mark) register(kept, nodes, sourceText(now, kept), undefined, true);
      return;
    }
    const start = $from.start(1);
    const a = from - start;
    const b = to - start;
    if (mark) {
      // The text taken out, and put back with its new marks.
      const text = top.textBetween(a, b);
      const marks = uniformMarks(now, a, b);
      const out = marks && spliceText(kept, k, top, a, b, '', Mark.none, true);
      const cut = top.replace(a, b, Slice.empty);
      const back = out && spliceText({ ...kept, ...out }, k, cut, a, a, text, marks);
      if (back) register(kept, nodes, back.source, back.places, out.sure && back.sure);
      return;
    }
    const slice = (step as unknown as { slice: Slice }).slice;
    if (slice.openStart || slice.openEnd) return;
    let text = '';
    let marks: readonly Mark[] | null = null;
    let plain = true;
    slice.content.forEach((n) => {
      if (!n.isText) plain = false;
      else if (marks && !Mark.sameSet(marks, n.marks)) plain = false;
      else {
        marks = n.marks;
        text += n.text;
      }
    });
    if (!plain) return;
    const done = spliceText(kept, k, top, a, b, text, marks ?? Mark.none);
    if (done) register(kept, nodes, done.source, done.places, done.sure);
  });
}

/** The marks of all text in `from`-`to` of `node` when they are the same throughout, else null. */
function uniformMarks(node: PmNode, from: number, to: number): readonly Mark[] | null {
  let marks: readonly Mark[] | null = null;
  let same = true;
  node.nodesBetween(from, to, (n) => {
    if (!n.isInline) return true;
    if (!n.isText || (marks && !Mark.sameSet(marks, n.marks))) same = false;
    marks = n.marks;
    return false;
  });
  return same ? (marks ?? Mark.none) : null;
}
