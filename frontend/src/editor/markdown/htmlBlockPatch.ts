// Blocks read through HTML carry no places for their text: a change typed into one is put into
// its source by the text beside the caret, each place that text stands tried, and kept only
// when the block then reads back as the editor shows it. (Blocks read from the reader's tokens
// are changed where their runs stand, in splice.ts.)

import type { Editor } from '@tiptap/core';
import type { Node as PmNode, ResolvedPos } from '@tiptap/pm/model';
import { collapseWhitespace } from './blockWriters';
import { readBack } from './read';
import { sameNodes, type KeptBlock, type SourceMap } from './sourceMap';
import { sourceBlockText } from './sourceBlock';
import { cellRanges } from './sourceRuns';

const LINE_END = /\r\n?|\n/g;

/** What typing may put into a block's text as it stands: letters, digits, single blanks. */
const PLAIN = /^[\p{L}\p{N}\p{M}]*(?: [\p{L}\p{N}\p{M}]+)* ?$|^ [\p{L}\p{N}\p{M}]+(?: [\p{L}\p{N}\p{M}]+)*$/u;
/** How many places are tried for an edit whose neighbouring text is not found once. */
const MAX_GUESSES = 8;


function textOnly(node: PmNode, from: number, to: number): boolean {
  let ok = true;
  node.nodesBetween(from, to, (child) => {
    if (child.isInline && !child.isText) ok = false;
    return ok;
  });
  return ok;
}

/** A run of blanks in the source: white space, with the markers of a block quote at a line's start. */
const BLANKS = '(?:\\s|(?<=\\n[ \\t>]*)>)+';
const LEADING_BLANKS = new RegExp(`^${BLANKS}`, 'u');
const TRAILING_BLANKS = new RegExp(`${BLANKS}$`, 'u');

/**
 * `text` as a pattern in which each run of blanks matches any run of blanks in the source, and
 * a pipe an escaped one too (as it stands in a table's cell).
 */
const loose = (text: string) =>
  new RegExp(
    text
      .split(/\s+/)
      .map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\\\|/g, '\\\\?\\|'))
      .join(BLANKS),
    'gu',
  );

/** The first `n` characters of `text` (the last -n when negative), never half of one. */
const codePoints = (text: string, n: number) => {
  const chars = Array.from(text);
  return (n < 0 ? chars.slice(n) : chars.slice(0, n)).join('');
};

/** Where each match of `pattern` in `hay` starts and ends. */
function matches(hay: string, pattern: RegExp): [number, number][] {
  const found: [number, number][] = [];
  pattern.lastIndex = 0;
  for (let m = pattern.exec(hay); m; m = pattern.exec(hay)) {
    found.push([m.index, m.index + m[0].length]);
    if (!m[0]) pattern.lastIndex++;
  }
  return found;
}

const textOf = (node: PmNode, from = 0, to = node.content.size) => node.textBetween(from, to, '\n', '\n');

/**
 * `nodes`, an edited form of the block `old` read from the note (one node, or a run of them:
 * a paragraph with a picture inside is read as text, picture, text), as a change of that
 * block's text: when the edit is plain text typed or deleted within one run of text, the same
 * change is made to the source, so that the rest of the block keeps its form (line ends,
 * markers, reference links and pictures). Null when that cannot be done safely. The result is
 * remembered in its place, so that the next keystroke changes it again.
 */
export function patchBlock(editor: Editor, map: SourceMap, old: KeptBlock, nodes: PmNode[]): KeptBlock | null {
  // The node that was edited: the first that is not the one read.
  const edited = nodes.find((n, k) => n !== old.nodes[k]) ?? nodes[0];
  const known = map.tried.get(edited);
  if (known && known.nodes.length === nodes.length && known.nodes.every((n, k) => n === nodes[k])) return known.result;
  let result: KeptBlock | null = null;
  const source =
    nodes.length === 1 && nodes[0].type.name === 'markdownSource' ? sourceBlockText(old, nodes[0]) : sourceChange(editor, map, old, nodes);
  if (source !== null) {
    result = { source, nodes: [...nodes], after: old.after, seq: old.seq, loaded: old.loaded ?? old, items: old.items, places: old.places };
    for (const n of nodes) map.kept.set(n, result);
    map.blocks[old.seq] = result;
  }
  map.tried.set(edited, { nodes: [...nodes], result });
  return result;
}

/** Where each line of `text` starts. */
const lineStarts = (text: string) => [0, ...[...text.matchAll(LINE_END)].map((m) => m.index + m[0].length)];

/** Where line `line` of `text` ends, before its line end (CR LF, CR or LF); `starts` are where its lines start. */
function lineEndOf(text: string, starts: number[], line: number): number {
  const next = starts[line + 1];
  if (next === undefined) return text.length;
  return text[next - 1] === '\n' && text[next - 2] === '\r' ? next - 2 : next - 1;
}

const PIPE_DELIMITER_ROW = /^[ \t]*\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

/** Where the text of the pipe table cell that holds `$a` (in the table `was`) starts and ends in its source `src`. */
function cellOf(was: PmNode, $a: ResolvedPos, src: string): [number, number] | null {
  if (was.type.name !== 'table' || $a.depth !== 3 || $a.node(2).childCount !== 1) return null;
  const starts = lineStarts(src);
  const row = $a.index(0);
  const line = row === 0 ? 0 : row + 1;
  // A pipe table (not one written as HTML): its second line is the delimiter row, and each
  // row is a line with a cell for each of the row's cells.
  if (line >= starts.length || starts.length < 2 || !PIPE_DELIMITER_ROW.test(src.slice(starts[1], lineEndOf(src, starts, 1)))) return null;
  const cells = cellRanges(src.slice(starts[line], lineEndOf(src, starts, line)));
  if (cells.length !== $a.node(1).childCount) return null;
  const cell = cells[$a.index(1)];
  return [starts[line] + cell[0], starts[line] + cell[1]];
}

function sourceChange(editor: Editor, map: SourceMap, old: KeptBlock, nodes: PmNode[]): string | null {
  // Edited and back as the note was read (typed and deleted, or undone): its text as read.
  const first = old.loaded ?? old;
  if (sameNodes(first.nodes, nodes)) return first.source;
  if (old.nodes.length !== nodes.length) return null;
  // Exactly one node of the run is changed.
  const changedAt = nodes.flatMap((n, k) => (n.eq(old.nodes[k]) ? [] : [k]));
  if (!changedAt.length) return old.source;
  if (changedAt.length > 1) return null;
  const d = changedAt[0];
  const was = old.nodes[d];
  const node = nodes[d];
  if (was.type !== node.type || was.type.name === 'markdownSource') return null;
  const start = was.content.findDiffStart(node.content);
  const ends = was.content.findDiffEnd(node.content);
  if (start == null || !ends) return null;
  let { a: endA, b: endB } = ends;
  const overlap = start - Math.min(endA, endB);
  if (overlap > 0) {
    endA += overlap;
    endB += overlap;
  }
  const $a = was.resolve(start);
  const $b = node.resolve(start);
  if (!$a.parent.isTextblock || !$a.sameParent(was.resolve(endA)) || !$b.sameParent(node.resolve(endB))) return null;
  if (!textOnly(was, start, endA) || !textOnly(node, start, endB)) return null;
  const deleted = was.textBetween(start, endA);
  const inserted = node.textBetween(start, endB);
  if (!PLAIN.test(deleted) || !PLAIN.test(inserted)) return null;
  // The typed text takes the marks of the text it joins.
  const marks = node.resolve(endB).marks();
  const before = $a.nodeBefore;
  const after = was.resolve(endA).nodeAfter;
  const src = old.source;
  // The place in the source: found by the text next to it in the same run, as often as that
  // text comes before it in the block (the text of all its nodes); or the block's end, when
  // nothing follows there. In a list read item by item, only the item's own text and lines
  // count (the marks of the other items would stand between their words).
  let text = old.nodes.map((n) => textOf(n)).join('\n');
  let textBefore = [...old.nodes.slice(0, d).map((n) => textOf(n)), textOf(was, 0, start)].join('\n');
  let hay = src;
  let base = 0;
  // Where the text of the cell, or of the item when it is the item's only block, ends.
  let ownEnd: number | null = null;
  const cell = cellOf(was, $a, src);
  if (cell) {
    // In a pipe table: the cell's own text and source.
    base = cell[0];
    hay = src.slice(cell[0], cell[1]);
    text = textOf($a.parent);
    textBefore = textOf($a.parent, 0, $a.parentOffset);
    ownEnd = cell[1];
  } else if (old.items && old.nodes.length === 1 && $a.depth >= 2) {
    const k = $a.index(0);
    const item = was.child(k);
    const itemStart = $a.posAtIndex(k, 0) + 1;
    const starts = lineStarts(src);
    const [a, b] = old.items[k];
    base = starts[a] ?? src.length;
    hay = src.slice(base, b < starts.length ? starts[b] : src.length);
    text = textOf(item);
    textBefore = textOf(item, 0, start - itemStart);
    if ($a.depth === 2 && item.childCount === 1) ownEnd = base + hay.replace(/[ \t\r\n]+$/, '').length;
  }
  let q = -1;
  // Where the text next to the caret comes more often in the source than in the text (marks,
  // escapes and pipes between its words elsewhere): each place it comes, kept only if the
  // block reads back as edited.
  const guesses: number[] = [];
  // Blanks at the text's edge are looked for after (or before) it: as a pattern they would
  // also match the breaks between cells and blocks, which the source does not have there.
  if (before?.isText && before.sameMarkup(before.type.schema.text(' ', marks)) && /\S/.test(before.text!)) {
    const core = before.text!.replace(/\s+$/, '');
    const pattern = loose(codePoints(core, -16));
    const blanksAfter = (hit: [number, number] | undefined) =>
      core.length < before.text!.length ? (LEADING_BLANKS.exec(hay.slice(hit?.[1] ?? 0))?.[0] ?? null) : '';
    const rank = matches(textBefore, pattern).length;
    const hits = matches(hay, pattern);
    const hit = hits[rank - 1];
    const blanks = blanksAfter(hit);
    if (hit && blanks !== null && matches(text, pattern).length === hits.length) q = base + hit[1] + blanks.length;
    else
      for (const h of hits) {
        const b = blanksAfter(h);
        if (b !== null) guesses.push(base + h[1] + b.length);
      }
  } else if (after?.isText && after.sameMarkup(after.type.schema.text(' ', marks)) && /\S/.test(after.text!)) {
    const core = after.text!.replace(/^\s+/, '');
    const pattern = loose(codePoints(core, 16));
    const blanksBefore = (hit: [number, number] | undefined) =>
      core.length < after.text!.length ? (TRAILING_BLANKS.exec(hay.slice(0, hit?.[0] ?? 0))?.[0] ?? null) : '';
    const rank = matches(textBefore + deleted, pattern).length;
    const hits = matches(hay, pattern);
    const hit = hits[rank];
    const blanks = blanksBefore(hit);
    if (hit && blanks !== null && matches(text, pattern).length === hits.length)
      q = base + hit[0] - blanks.length - deleted.length;
    else
      for (const h of hits) {
        const b = blanksBefore(h);
        if (b !== null) guesses.push(base + h[0] - b.length - deleted.length);
      }
  }
  // Unmarked text at the end of a table cell or of a list item's text, after a link (whose text
  // is no plain text to look for): the end of that cell's or that item's source.
  if (q < 0 && !deleted && !marks.length && !$a.parent.textBetween($a.parentOffset, $a.parent.content.size, '\n', '\u0001'))
    q = ownEnd ?? -1;
  if (q < 0 && !deleted && d === nodes.length - 1 && !was.textBetween(start, was.content.size, '\n', '\u0001')) q = src.length;
  if (q >= 0) return changeAt(q);
  for (const guess of guesses.slice(0, MAX_GUESSES)) {
    const changed = changeAt(guess);
    if (changed !== null) return changed;
  }
  return null;

  /** The block's source with the edit made at `at`, if that reads back right. */
  function changeAt(at: number): string | null {
    if (at < 0 || src.slice(at, at + deleted.length) !== deleted) return null;
    const prev = src[at - 1] ?? '\n';
    const next = src[at + deleted.length] ?? '\n';
    // No blank at a line's start or end, and no two in a row: the reader would change them.
    if (inserted.startsWith(' ') && (prev === ' ' || prev === '\n')) return null;
    if (inserted.endsWith(' ') && (next === ' ' || next === '\n')) return null;
    if (!inserted && prev === ' ' && next === ' ') return null;
    const changed = src.slice(0, at) + inserted + src.slice(at + deleted.length);
    // Always read back: a place found by the text beside it is right only if the block shows so.
    const back = readBack(editor, map.refs ? `${changed}\n\n${map.refs}` : changed);
    if (!sameNodes(back, nodes.map(collapseWhitespace))) return null;
    return changed;
  }
}
