// Reading a note so that what is not edited is written back as it was. The note's Markdown is
// cut into its top-level blocks; each is read on its own and kept with the exact text it came
// from, and the writer puts out that text again for every block that is still the same node
// object (document nodes are immutable: an edit replaces only the nodes it touches). A block
// the editor cannot hold as it is (front matter, comments, reference definitions, HTML it has
// no node for, a linked picture...) becomes a source block: its Markdown shown and kept as text.

import type { Editor } from '@tiptap/core';
import { DOMParser as PmDOMParser, type Node as PmNode, type ParseOptions } from '@tiptap/pm/model';
import { domFeatures, pmFeatures, sameFeatures } from './contentFeatures';
import { MarkdownReader } from './markdownIt';
import { ruleMarkup, tokenReader, type NoteLines, type ReaderToken, type TextblockRuns, type TokenReader } from './tokenReader';
import { FOOTNOTE_DEFINITION } from './keptForms';
import { placeRuns, tailPlaces } from './splice';
import { MarkdownDocument, markdownStateOf, type ReaderParts } from './document';
import { ruleFinder } from './parseRules';
import { sourceNode } from './sourceBlock';
import type { KeptBlock } from './sourceMap';

interface Token {
  type: string;
  content: string;
  map: [number, number] | null;
  level: number;
  nesting: number;
  children: Token[] | null;
  attrs: [string, string][] | null;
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
  reader: MarkdownReader,
  source: string,
  direct: TokenReader | null,
  lines: NoteLines,
): {
  body: HTMLElement;
  ranges: [number, number][];
  items: ([number, number][] | undefined)[];
  read: Map<number, PmNode[]>;
  runs: Map<number, TextblockRuns[]>;
} {
  const md = reader.md;
  const ranges: [number, number][] = [];
  const items: ([number, number][] | undefined)[] = [];
  const read = new Map<number, PmNode[]>();
  const runs = new Map<number, TextblockRuns[]>();
  const env = {};
  const tokens = md.parse(source, env) as Token[];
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
    lines.textblocks = [];
    const nodes = direct?.(slice as unknown as ReaderToken[], lines);
    const map = tokens[i].map ?? [0, 0];
    if (nodes) {
      read.set(ranges.length, nodes);
      runs.set(ranges.length, lines.textblocks);
    } else {
      // A thematic break keeps the form its line gives it.
      for (const t of slice) if (t.type === 'hr') {
        const markup = ruleMarkup(t as unknown as ReaderToken, lines);
        if (markup) t.attrs = [['data-markup', markup]];
      }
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
  return { body: reader.dom(html), ranges, items, read, runs };
}

const LINE_END = /\r\n?|\n/g;

/** The schema's DOM parser, its rule index, the editor's markdown-it and the token reader, made once for `editor`. */
function readerParts(editor: Editor): ReaderParts {
  const state = markdownStateOf(editor);
  if (!state.reader) {
    const parser = PmDOMParser.fromSchema(editor.schema);
    const find = ruleFinder(parser);
    const markdown = new MarkdownReader(editor.schema);
    const md = markdown.md;
    state.reader = { markdown, parser, find, tokens: tokenReader(editor.schema, find, (t) => md.utils.unescapeAll(t)) };
  }
  return state.reader;
}

/** The editor's markdown-it. */
export const markdownItOf = (editor: Editor) => readerParts(editor).markdown.md;

/** The schema's parser and the options to read the reader's DOM with. */
function domParser(editor: Editor): { parser: PmDOMParser; options: ParseOptions } {
  const { parser, find } = readerParts(editor);
  return { parser, options: { ...editor.options.parseOptions, ruleFromNode: find } as ParseOptions };
}

/** Elements that start a block of their own. */
const BLOCK_TAGS = new Set('UL OL PRE BLOCKQUOTE TABLE H1 H2 H3 H4 H5 H6 HR DIV'.split(' '));

/**
 * Whether a list item in `root` starts with a block (`* * b`, `- > q`, a fence right after the
 * bullet). The schema's items start with a paragraph, and the DOM parser would move that block
 * out of the list: the note's structure would change on the next save, unasked.
 */
function itemStartsWithBlock(root: Element): boolean {
  for (const item of root.querySelectorAll('li')) {
    let first = item.firstChild;
    while (first?.nodeType === Node.TEXT_NODE && !/\S/.test(first.textContent ?? '')) first = first.nextSibling;
    if (first?.nodeType === Node.ELEMENT_NODE && BLOCK_TAGS.has((first as Element).tagName)) return true;
  }
  return false;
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
  /** Where the text of its text blocks stands in the note. */
  runs?: TextblockRuns[];
}

/**
 * The note `source` as a document of the editor's schema, each top-level block remembered with
 * its text for the writer (see sourceMapOf).
 */
export function readMarkdown(editor: Editor, source: string, { direct = true }: { direct?: boolean } = {}): PmNode {
  const schema = editor.schema;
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
  const { tokens, markdown } = readerParts(editor);
  const noteLines: NoteLines = {
    line: (n) => (n >= frontLines && n < starts.length ? { text: source.slice(starts[n], lineEnd(n)), start: starts[n] } : null),
    textblocks: [],
  };
  const { body, ranges, items, read, runs } = readBlocks(
    markdown,
    '\n'.repeat(Math.max(0, frontLines - 1)) + source.slice(front.length),
    direct ? tokens : null,
    noteLines,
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
    segments.push({ start: starts[from], end: lineEnd(last), element: elements.get(k) ?? null, read: read.get(k), items: lines, runs: runs.get(k) });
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
      if (empty || itemStartsWithBlock(seg.element) || !sameFeatures(domFeatures(seg.element), pmFeatures(nodes))) nodes = [];
    }
    // A footnote's definition has no node of its own: kept as its text, like a link's.
    if (nodes.length === 1 && nodes[0].type.name === 'paragraph' && FOOTNOTE_DEFINITION.test(text)) nodes = [];
    if (!nodes.length) nodes = [sourceNode(schema, text)];
    if (!seg.element && !seg.read && !(front && seq === 0)) refs.push(text);
    all.push(...nodes);
    const block: KeptBlock = { source: text, nodes, after: '', seq };
    if (seg.items && nodes.length === 1 && nodes[0].childCount === seg.items.length) block.items = seg.items;
    if (seg.read && seg.runs) block.places = placeRuns(nodes, seg.runs, seg.start, text) ?? undefined;
    else if (seg.element) block.places = tailPlaces(nodes, text) ?? undefined;
    return block;
  });
  blocks.forEach((block, i) => {
    if (i + 1 < blocks.length) block.after = source.slice(segments[i].end, segments[i + 1].start);
    for (const n of block.nodes) kept.set(n, block);
  });
  const doc = all.length ? schema.topNodeType.create(null, all) : schema.topNodeType.createAndFill()!;
  markdownStateOf(editor).document = new MarkdownDocument({
    kept,
    blocks,
    lead: segments.length ? source.slice(0, segments[0].start) : '',
    tail: segments.length ? source.slice(segments[segments.length - 1].end) : '',
    refs: refs.join('\n\n'),
    eol: /\r\n?|\n/.exec(source)?.[0] ?? '\n',
    unlike: new WeakSet(),
    tried: new WeakMap(),
  });
  return doc;
}

/** `markdown` as the editor reads it, as top-level nodes. */
export function readBack(editor: Editor, markdown: string): PmNode[] {
  const body = readerParts(editor).markdown.read(markdown);
  const { parser, options } = domParser(editor);
  const doc = parser.parse(body, options);
  const nodes: PmNode[] = [];
  doc.forEach((n) => nodes.push(n));
  return nodes;
}
