// Reading a note so that what is not edited is written back as it was. The note's Markdown is
// cut into its top-level blocks; each is read on its own and kept with the exact text it came
// from, and the writer puts out that text again for every block that is still the same node
// object (document nodes are immutable: an edit replaces only the nodes it touches). A block
// the editor cannot hold as it is (front matter, comments, reference definitions, HTML it has
// no node for, a linked picture...) becomes a source block: its Markdown shown and kept as text.

import { Node as TiptapNode, type Editor } from '@tiptap/core';
import { DOMParser as PmDOMParser, type Node as PmNode, type ParseOptions, type ResolvedPos, type Schema } from '@tiptap/pm/model';
import { domFeatures, pmFeatures, sameFeatures } from './contentFeatures';
import { collapseWhitespace, readDom, type MdState } from './markdownSpec';
import { tokenReader, type ReaderToken, type TokenReader } from './tokenReader';

/**
 * A top-level block as read: its source text, the nodes read from it, the separator after it
 * and its place among the blocks of the note.
 */
export interface KeptBlock {
  source: string;
  nodes: PmNode[];
  after: string;
  seq: number;
  /** The block as the note was read, for an edited block that comes back to it. */
  loaded?: KeptBlock;
  /** For a block read as one list: the lines of each of its items, from its first line. */
  items?: [number, number][];
}

export interface SourceMap {
  kept: WeakMap<PmNode, KeptBlock>;
  /** The blocks in order, each as last known (an edited block's text follows its edits). */
  blocks: KeptBlock[];
  /** Blank lines before the first block, and what ends the note (its final line end). */
  lead: string;
  tail: string;
  /** The note's reference definitions, for reading one block on its own. */
  refs: string;
}

const maps = new WeakMap<Editor, SourceMap>();

/** What the last load of `editor` kept of its note's source, if it was loaded here. */
export const sourceMapOf = (editor: Editor): SourceMap | undefined => maps.get(editor);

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

interface Token {
  type: string;
  content: string;
  map: [number, number] | null;
  level: number;
  nesting: number;
  children: Token[] | null;
}

interface Md {
  parse(src: string, env: object): Token[];
  utils: { unescapeAll(text: string): string };
  renderer: { render(tokens: Token[], options: unknown, env: object): string };
  options: unknown;
  render?: (src: string) => string;
}

interface Parser {
  md: Md;
  parse(content: string): string;
}

// Front matter: between "---" lines at the very start, with no blank line inside (a rule, a
// paragraph and another rule would otherwise be taken for it).
const FRONT_MATTER = /^---[ \t]*\r?\n(?:[ \t]*\S[^\n]*\n)*?(?:---|\.\.\.)[ \t]*(?=\r?\n|$)/;

/** The check box the task-list reader puts before an item's text: one void element. */
const CHECK_BOX = /^<input class="task-list-item-checkbox"(?: checked="")?(?: disabled="" )?type="checkbox">$/;

const hasHtml = (tokens: Token[]): boolean =>
  tokens.some(
    (t) =>
      t.type === 'html_block' ||
      (t.type === 'html_inline' && !CHECK_BOX.test(t.content)) ||
      (t.children ? hasHtml(t.children) : false),
  );

/**
 * HTML of one block parsed on its own: an element it leaves open is closed at its end, and a
 * stray end tag goes, so that it cannot take in the blocks after it.
 */
function balanced(html: string): string {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.innerHTML;
}

/**
 * Reads `source` block by block through the editor's reader: the HTML of each top-level block
 * comes out in an element of its own (data-md-block), with the line range it came from. A
 * block that `direct` can build from its tokens comes out as its nodes instead (in `read`).
 */
function readBlocks(
  editor: Editor,
  parser: Parser,
  source: string,
  direct: TokenReader | null,
): { body: HTMLElement; ranges: [number, number][]; items: ([number, number][] | undefined)[]; read: Map<number, PmNode[]> } {
  const md = parser.md;
  const ranges: [number, number][] = [];
  const items: ([number, number][] | undefined)[] = [];
  const read = new Map<number, PmNode[]>();
  md.render = (src: string) => {
    const env = {};
    const tokens = md.parse(src, env);
    let html = '';
    for (let i = 0; i < tokens.length; ) {
      let j = i + 1;
      if (tokens[i].nesting === 1) {
        while (j < tokens.length && !(tokens[j].level === tokens[i].level && tokens[j].nesting === -1)) j++;
        j++;
      }
      // Anything without a line range of its own belongs to the block before it.
      while (j < tokens.length && !tokens[j].map) j++;
      const slice = tokens.slice(i, j);
      const nodes = direct?.(slice as unknown as ReaderToken[]);
      const map = tokens[i].map ?? [0, 0];
      if (nodes) read.set(ranges.length, nodes);
      else {
        const inner = md.renderer.render(slice, md.options, env);
        html += `<div data-md-block="${ranges.length}">${hasHtml(slice) ? balanced(inner) : inner}</div>`;
      }
      ranges.push([map[0], map[1]]);
      const open = tokens[i];
      items.push(
        open.type === 'bullet_list_open' || open.type === 'ordered_list_open'
          ? slice.filter((t) => t.type === 'list_item_open' && t.level === open.level + 1 && t.map).map((t) => t.map!)
          : undefined,
      );
      i = j;
    }
    return html;
  };
  try {
    return { body: readDom(editor, source), ranges, items, read };
  } finally {
    delete md.render;
  }
}

const LINE_END = /\r\n?|\n/g;

// ---------------------------------------------------------------------------------------------
// Parse rules by tag name

interface TagRule {
  tag: string;
  namespace?: string | null;
  context?: string;
  consuming?: boolean;
  getAttrs?: (dom: HTMLElement) => unknown;
  attrs?: unknown;
}

/**
 * The tag names that the selector `selector` can match (lowercase), or null when it is not a
 * plain list of tags with attributes, classes or ids.
 */
export function selectorTags(selector: string): string[] | null {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < selector.length; i++) {
    const c = selector[i];
    if (c === '[') depth++;
    else if (c === ']') depth--;
    else if (c === ',' && !depth) {
      parts.push(selector.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(selector.slice(start));
  const tags: string[] = [];
  for (const part of parts) {
    const m = /^\s*([a-zA-Z][\w-]*)(?:\[[^\]]*\]|\.[\w-]+|#[\w-]+)*\s*$/.exec(part);
    if (!m) return null;
    tags.push(m[1].toLowerCase());
  }
  return tags;
}

const finders = new WeakMap<PmDOMParser, (dom: HTMLElement) => TagRule | undefined>();

/**
 * The rule the parser would take for an element, looked for only among the rules that can
 * match its tag (the parser tries every rule on every element, in order). Undefined when the
 * parser must look itself: no rule matches, or a rule that can match depends on the context or
 * lets the next rule match too.
 */
export function ruleFinder(parser: PmDOMParser): (dom: HTMLElement) => TagRule | undefined {
  let find = finders.get(parser);
  if (find) return find;
  const rules = (parser as unknown as { tags: TagRule[] }).tags;
  const tagsOf = rules.map((r) => selectorTags(r.tag));
  const byTag = new Map<string, TagRule[] | null>();
  find = (dom) => {
    const name = dom.nodeName.toLowerCase();
    let list = byTag.get(name);
    if (list === undefined) {
      list = rules.filter((_, i) => tagsOf[i] === null || tagsOf[i]!.includes(name));
      if (list.some((r) => r.context || r.consuming === false)) list = null;
      byTag.set(name, list);
    }
    if (!list) return undefined;
    for (const rule of list) {
      if (!dom.matches(rule.tag) || (rule.namespace !== undefined && dom.namespaceURI != rule.namespace)) continue;
      if (rule.getAttrs) {
        const attrs = rule.getAttrs(dom);
        if (attrs === false) continue;
        rule.attrs = attrs || undefined;
      }
      return rule;
    }
    return undefined;
  };
  finders.set(parser, find);
  return find;
}

const parsers = new WeakMap<Schema, PmDOMParser>();
const tokenReaders = new WeakMap<PmDOMParser, TokenReader>();

function tokenReaderOf(editor: Editor, md: Md, parser: PmDOMParser): TokenReader {
  let reader = tokenReaders.get(parser);
  if (!reader) tokenReaders.set(parser, (reader = tokenReader(editor.schema, ruleFinder(parser), (t) => md.utils.unescapeAll(t))));
  return reader;
}

/** The schema's parser and the options to read the reader's DOM with. */
function domParser(editor: Editor): { parser: PmDOMParser; options: ParseOptions } {
  let parser = parsers.get(editor.schema);
  if (!parser) parsers.set(editor.schema, (parser = PmDOMParser.fromSchema(editor.schema)));
  const ruleFromNode = ruleFinder(parser);
  return { parser, options: { ...editor.options.parseOptions, ruleFromNode } as ParseOptions };
}

/**
 * A source block for `text`. It holds line feeds only, as the editor reads text back from the
 * page; sourceText puts the note's own line ends back.
 */
function sourceNode(schema: Schema, text: string): PmNode {
  const lf = text.replace(LINE_END, '\n');
  return schema.nodes.markdownSource.create(null, lf ? schema.text(lf) : null);
}

/** The text of source block `node` with the line ends of `was`, the text it was read from. */
function sourceText(node: PmNode, was: string): string {
  const end = /\r\n?|\n/.exec(was)?.[0] ?? '\n';
  return end === '\n' ? node.textContent : node.textContent.replace(/\n/g, end);
}

interface Segment {
  start: number;
  end: number;
  /** The reader's HTML for it; none for text kept as it is, or read from its tokens. */
  element: Element | null;
  /** The nodes read straight from its tokens. */
  read?: PmNode[];
  /** A list's items, by line from its first. */
  items?: [number, number][];
}

/**
 * The note `source` as a document of the editor's schema, each top-level block remembered with
 * its text for the writer (see sourceMapOf).
 */
export function readMarkdown(editor: Editor, source: string, { direct = true }: { direct?: boolean } = {}): PmNode {
  const schema = editor.schema;
  const parser = (editor.storage as unknown as { markdown: { parser: Parser } }).markdown.parser;
  // Lines as the reader counts them: CR LF, CR and LF each end one. A block's text ends
  // before its last line end.
  const starts = [0];
  const ends: number[] = [];
  for (const m of source.matchAll(LINE_END)) {
    ends.push(m.index);
    starts.push(m.index + m[0].length);
  }
  const lineEnd = (line: number) => (line < ends.length ? ends[line] : source.length);
  const blank = (line: number) => !/\S/.test(source.slice(starts[line], lineEnd(line)));

  const front = FRONT_MATTER.exec(source)?.[0] ?? '';
  const frontLines = front ? front.split('\n').length : 0;
  // Front matter is not Markdown: the reader sees empty lines in its place.
  const { parser: pm, options } = domParser(editor);
  const { body, ranges, items, read } = readBlocks(
    editor,
    parser,
    '\n'.repeat(Math.max(0, frontLines - 1)) + source.slice(front.length),
    direct ? tokenReaderOf(editor, parser.md, pm) : null,
  );
  const elements = new Map<number, Element>();
  for (const el of body.children) elements.set(Number(el.getAttribute('data-md-block')), el);

  const segments: Segment[] = [];
  if (front) segments.push({ start: 0, end: front.length, element: null });
  let line = frontLines;
  /** Lines the reader gave nothing for (reference definitions): kept as they are. */
  const keepGap = (until: number) => {
    for (let l = line; l < until; l++) {
      if (blank(l)) continue;
      let last = l;
      while (last + 1 < until && !blank(last + 1)) last++;
      segments.push({ start: starts[l], end: lineEnd(last), element: null });
      l = last;
    }
  };
  ranges.forEach(([from, to], k) => {
    if (from < line || to <= from) {
      // No lines of its own (cannot happen for Markdown blocks): its output stays with the one before.
      return;
    }
    keepGap(from);
    let last = to - 1;
    while (last > from && blank(last)) last--;
    const lines = items[k]?.map(([a, b]): [number, number] => [a - from, b - from]);
    segments.push({ start: starts[from], end: lineEnd(last), element: elements.get(k) ?? null, read: read.get(k), items: lines });
    line = to;
  });
  keepGap(starts.length);

  const kept = new WeakMap<PmNode, KeptBlock>();
  const all: PmNode[] = [];
  const refs: string[] = [];
  const blocks: KeptBlock[] = segments.map((seg, seq) => {
    const text = source.slice(seg.start, seg.end);
    let nodes: PmNode[] = seg.read ?? [];
    if (seg.element) {
      const doc = pm.parse(seg.element, options);
      doc.forEach((n) => nodes.push(n));
      const empty = nodes.length === 1 && nodes[0].type.name === 'paragraph' && !nodes[0].childCount && !seg.element.querySelector('p');
      if (empty || !sameFeatures(domFeatures(seg.element), pmFeatures(nodes))) nodes = [];
    }
    if (!nodes.length) nodes = [sourceNode(schema, text)];
    if (!seg.element && !seg.read && !(front && seq === 0)) refs.push(text);
    all.push(...nodes);
    const block: KeptBlock = { source: text, nodes, after: '', seq };
    if (seg.items && nodes.length === 1 && nodes[0].childCount === seg.items.length) block.items = seg.items;
    return block;
  });
  blocks.forEach((block, i) => {
    if (i + 1 < blocks.length) block.after = source.slice(segments[i].end, segments[i + 1].start);
    kept.set(block.nodes[0], block);
  });
  const doc = all.length ? schema.topNodeType.create(null, all) : schema.topNodeType.createAndFill()!;
  maps.set(editor, {
    kept,
    blocks,
    lead: segments.length ? source.slice(0, segments[0].start) : '',
    tail: segments.length ? source.slice(segments[segments.length - 1].end) : '',
    refs: refs.join('\n\n'),
  });
  return doc;
}

/** `markdown` as the editor reads it, as top-level nodes. */
export function readBack(editor: Editor, markdown: string): PmNode[] {
  const body = readDom(editor, markdown);
  const { parser, options } = domParser(editor);
  const doc = parser.parse(body, options);
  const nodes: PmNode[] = [];
  doc.forEach((n) => nodes.push(n));
  return nodes;
}

// ---------------------------------------------------------------------------------------------
// Edits as changes of the source text

/** What typing may put into a block's text as it stands: letters, digits, single blanks. */
const PLAIN = /^[\p{L}\p{N}\p{M}]*(?: [\p{L}\p{N}\p{M}]+)* ?$|^ [\p{L}\p{N}\p{M}]+(?: [\p{L}\p{N}\p{M}]+)*$/u;
/** Characters next to which such text may change the Markdown around it. */
const LOUD = /[*_~`[\]()<>!\\&#|]/;
/** Blocks up to this size are read back to confirm a change of their text. */
const CONFIRM_LIMIT = 50_000;
/** How many places are tried for an edit whose neighbouring text is not found once. */
const MAX_GUESSES = 8;

/** Each edited block tried, with the run of nodes it was tried for. */
const tried = new WeakMap<PmNode, { nodes: PmNode[]; result: KeptBlock | null }>();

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
  const known = tried.get(edited);
  if (known && known.nodes.length === nodes.length && known.nodes.every((n, k) => n === nodes[k])) return known.result;
  let result: KeptBlock | null = null;
  const source =
    nodes.length === 1 && nodes[0].type.name === 'markdownSource' ? sourceBlockText(old, nodes[0]) : sourceChange(editor, map, old, nodes);
  if (source !== null) {
    result = { source, nodes: [...nodes], after: old.after, seq: old.seq, loaded: old.loaded ?? old, items: old.items };
    map.kept.set(nodes[0], result);
    map.blocks[old.seq] = result;
  }
  tried.set(edited, { nodes: [...nodes], result });
  return result;
}

/** A source block's text; as it was read when it is back to that. */
function sourceBlockText(old: KeptBlock, node: PmNode): string {
  const first = old.loaded ?? old;
  return sameNodes(first.nodes, [node]) ? first.source : sourceText(node, first.source);
}

const sameNodes = (a: PmNode[], b: PmNode[]) => a.length === b.length && a.every((n, k) => n.eq(b[k]));

/** Where each line of `text` starts. */
const lineStarts = (text: string) => [0, ...[...text.matchAll(LINE_END)].map((m) => m.index + m[0].length)];

/** Where line `line` of `text` ends, before its line end (CR LF, CR or LF); `starts` are where its lines start. */
function lineEndOf(text: string, starts: number[], line: number): number {
  const next = starts[line + 1];
  if (next === undefined) return text.length;
  return text[next - 1] === '\n' && text[next - 2] === '\r' ? next - 2 : next - 1;
}

/** Where the text of each cell of a pipe table's row `line` starts and ends (blanks around it left out). */
function cellRanges(line: string): [number, number][] {
  const pipes: number[] = [];
  for (let i = 0; i < line.length; i++) {
    if (line[i] === '\\') i++;
    else if (line[i] === '|') pipes.push(i);
  }
  const edges = [-1, ...pipes, line.length];
  const cells: [number, number][] = [];
  for (let k = 0; k + 1 < edges.length; k++) {
    let a = edges[k] + 1;
    let b = edges[k + 1];
    while (a < b && /[ \t]/.test(line[a])) a++;
    while (b > a && /[ \t]/.test(line[b - 1])) b--;
    cells.push([a, b]);
  }
  // The pipes at the line's ends close no cell.
  if (pipes.length && !/\S/.test(line.slice(0, pipes[0]))) cells.shift();
  if (pipes.length && !/\S/.test(line.slice(pipes[pipes.length - 1] + 1))) cells.pop();
  return cells;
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
  let found = false;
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
    if (hit && blanks !== null && matches(text, pattern).length === hits.length) [q, found] = [base + hit[1] + blanks.length, true];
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
      [q, found] = [base + hit[0] - blanks.length - deleted.length, true];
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
  // Guesses are tried only where the block is read again anyway.
  if (src.length - deleted.length + inserted.length > CONFIRM_LIMIT) return null;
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
    if (changed.length <= CONFIRM_LIMIT) {
      const back = readBack(editor, map.refs ? `${changed}\n\n${map.refs}` : changed);
      if (!sameNodes(back, nodes.map(collapseWhitespace))) return null;
    } else if (old.items && nodes.length === 1 && was.childCount === old.items.length && node.childCount === was.childCount) {
      // A long list: its item that holds the change is read again on its own (plain text
      // changes no line, so each item keeps its lines).
      const item = $a.index(0);
      const [a, b] = old.items[item];
      const starts = lineStarts(changed);
      const text = changed.slice(starts[a] ?? changed.length, b < starts.length ? starts[b] : changed.length);
      const back = readBack(editor, map.refs ? `${text}\n\n${map.refs}` : text);
      const expected = collapseWhitespace(node.child(item));
      if (back.length !== 1 || back[0].type !== node.type || back[0].childCount !== 1 || !back[0].child(0).eq(expected)) return null;
    } else {
      // Too long to read again at every keystroke: only where nothing around can change.
      const code = $a.parent.type.spec.code;
      if (!found || (!code && (LOUD.test(prev) || LOUD.test(next) || marks.some((m) => m.type.name === 'link')))) return null;
    }
    return changed;
  }
}
