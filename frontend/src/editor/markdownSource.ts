// Reading a note so that what is not edited is written back as it was. The note's Markdown is
// cut into its top-level blocks; each is read on its own and kept with the exact text it came
// from, and the writer puts out that text again for every block that is still the same node
// object (document nodes are immutable: an edit replaces only the nodes it touches). A block
// the editor cannot hold as it is (front matter, comments, reference definitions, HTML it has
// no node for, a linked picture...) becomes a source block: its Markdown shown and kept as text.

import { Extension, Node as TiptapNode, type Editor } from '@tiptap/core';
import { DOMParser as PmDOMParser, type Node as PmNode, type ParseOptions, type Schema } from '@tiptap/pm/model';
import { Plugin, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state';
import { domFeatures, pmFeatures, sameFeatures } from './contentFeatures';
import { collapseWhitespace, readDom, type MdState } from './markdownSpec';
import { ruleMarkup, tokenReader, type NoteLines, type ReaderToken, type TextblockRuns, type TokenReader } from './tokenReader';
import { FOOTNOTE_DEFINITION } from './markdown/keptForms';
import { followSteps, placeRuns, tailPlaces, type NodePlaces } from './markdown/splice';
import { markdownStorage, tagRules } from './pmInternals';
import { MARKDOWN_STATE, MarkdownDocument, markdownStateOf, newMarkdownState, documentOf, type ReaderParts } from './markdown/document';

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
  /** For each of its nodes, where the text of its text blocks stands in `source`. */
  places?: NodePlaces[];
  /** An edit was made to `source` that may have changed the Markdown around it: read it back before use. */
  unsure?: boolean;
}

export interface SourceMap {
  kept: WeakMap<PmNode, KeptBlock>;
  /** The blocks in order, each as last known (an edited block's text follows its edits). */
  blocks: KeptBlock[];
  /** Blank lines before the first block, and what ends the note (its final line end). */
  lead: string;
  tail: string;
  /** The note's line end (its first), for the blocks written afresh. */
  eol: string;
  /** The note's reference definitions, for reading one block on its own. */
  refs: string;
  /** Nodes found not to be their block as read. */
  unlike: WeakSet<PmNode>;
  /** Each block read through HTML whose edit was tried, with the run of nodes it was tried for. */
  tried: WeakMap<PmNode, { nodes: PmNode[]; result: KeptBlock | null }>;
}

/** What the last load of `editor` kept of its note's source, if it was loaded here. */
export const sourceMapOf = (editor: Editor): SourceMap | undefined => documentOf(editor).map;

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
  attrs: [string, string][] | null;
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
  lines: NoteLines,
): {
  body: HTMLElement;
  ranges: [number, number][];
  items: ([number, number][] | undefined)[];
  read: Map<number, PmNode[]>;
  runs: Map<number, TextblockRuns[]>;
} {
  const md = parser.md;
  const ranges: [number, number][] = [];
  const items: ([number, number][] | undefined)[] = [];
  const read = new Map<number, PmNode[]>();
  const runs = new Map<number, TextblockRuns[]>();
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
      lines.textblocks = [];
      const nodes = direct?.(slice as unknown as ReaderToken[], lines);
      const map = tokens[i].map ?? [0, 0];
      if (nodes) {
        read.set(ranges.length, nodes);
        runs.set(ranges.length, lines.textblocks);
      }
      else {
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
    return html;
  };
  try {
    return { body: readDom(editor, source), ranges, items, read, runs };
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

export type RuleFinder = (dom: HTMLElement) => TagRule | undefined;

/**
 * The rule the parser would take for an element, looked for only among the rules that can
 * match its tag (the parser tries every rule on every element, in order). Undefined when the
 * parser must look itself: no rule matches, or a rule that can match depends on the context or
 * lets the next rule match too.
 */
export function ruleFinder(parser: PmDOMParser): RuleFinder {
  const rules: TagRule[] = tagRules(parser);
  const tagsOf = rules.map((r) => selectorTags(r.tag));
  const byTag = new Map<string, TagRule[] | null>();
  return (dom) => {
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
}

/** The schema's DOM parser, its rule index and the token reader, made once for `editor`. */
function readerParts(editor: Editor): ReaderParts {
  const state = markdownStateOf(editor);
  if (!state.reader) {
    const parser = PmDOMParser.fromSchema(editor.schema);
    const find = ruleFinder(parser);
    const md = (markdownStorage(editor).parser as unknown as Parser).md;
    state.reader = { parser, find, tokens: tokenReader(editor.schema, find, (t) => md.utils.unescapeAll(t)) };
  }
  return state.reader;
}

/** The schema's parser and the options to read the reader's DOM with. */
function domParser(editor: Editor): { parser: PmDOMParser; options: ParseOptions } {
  const { parser, find } = readerParts(editor);
  return { parser, options: { ...editor.options.parseOptions, ruleFromNode: find } as ParseOptions };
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
  /** Where the text of its text blocks stands in the note. */
  runs?: TextblockRuns[];
}

/**
 * The note `source` as a document of the editor's schema, each top-level block remembered with
 * its text for the writer (see sourceMapOf).
 */
export function readMarkdown(editor: Editor, source: string, { direct = true }: { direct?: boolean } = {}): PmNode {
  const schema = editor.schema;
  const parser = markdownStorage(editor).parser as unknown as Parser;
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
  const { tokens } = readerParts(editor);
  const noteLines: NoteLines = {
    line: (n) => (n >= frontLines && n < starts.length ? { text: source.slice(starts[n], lineEnd(n)), start: starts[n] } : null),
    textblocks: [],
  };
  const { body, ranges, items, read, runs } = readBlocks(
    editor,
    parser,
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
      if (empty || !sameFeatures(domFeatures(seg.element), pmFeatures(nodes))) nodes = [];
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
  const body = readDom(editor, markdown);
  const { parser, options } = domParser(editor);
  const doc = parser.parse(body, options);
  const nodes: PmNode[] = [];
  doc.forEach((n) => nodes.push(n));
  return nodes;
}

// ---------------------------------------------------------------------------------------------
// Edits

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

/** A source block's text; as it was read when it is back to that. */
export function sourceBlockText(old: KeptBlock, node: PmNode): string {
  const first = old.loaded ?? old;
  return sameNodes(first.nodes, [node]) ? first.source : sourceText(node, first.source);
}

export const sameNodes = (a: PmNode[], b: PmNode[]) => a.length === b.length && a.every((n, k) => n.eq(b[k]));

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
