// How each block of the note is written as Markdown, where the Markdown extension's defaults
// would lose or change content on a round trip. Each entry is a `markdown` storage spec that the
// extension picks up by node name; anything not listed keeps the extension's default.
//
// The rule behind every entry: Markdown this writer produces must read back into a document
// that writes the same bytes again, and what Markdown cannot say (alignment, column widths,
// complex tables, images) is written as the HTML that the reader takes back in.

import { getHTMLFromFragment, type Editor } from '@tiptap/core';
import { Fragment, type Node as PmNode } from '@tiptap/pm/model';
import { writeInline, type InlineMarkdown, type InlineReader } from './inlineWriter';
import { documentOf } from './document';
import { listFormOf } from './keptForms';
import { markdownItOf } from './read';

/** The part of the Markdown serializer state the writers below use. */
export interface MdState {
  out: string;
  closed: PmNode | null;
  inTightList: boolean;
  flushClose(size?: number): void;
  write(content?: string): void;
  text(text: string, escape?: boolean): void;
  ensureNewLine(): void;
  closeBlock(node: PmNode): void;
  renderList(node: PmNode, delim: string, firstDelim: (index: number) => string): void;
  repeat(str: string, n: number): string;
}

type Serialize = (this: { editor: Editor }, state: MdState, node: PmNode, parent: PmNode, index: number) => void;

// ---------------------------------------------------------------------------------------------
// Blocks written as HTML

function isTopLevel(parent: PmNode | Fragment): boolean {
  return parent instanceof Fragment || parent.type.name === parent.type.schema.topNodeType.name;
}

/**
 * Writes `node` as one HTML block. Line feeds inside (only code has them) become character
 * references: a blank line would end the HTML block and let the rest be read as Markdown.
 */
export function writeHtmlBlock(state: MdState, node: PmNode, parent: PmNode): void {
  let html = getHTMLFromFragment(Fragment.from(node), node.type.schema).replace(/\n/g, '&#10;');
  if (isTopLevel(parent)) {
    const open = html.indexOf('>') + 1;
    const close = html.lastIndexOf('</');
    if (open > 0 && close >= open) {
      const inner = html.slice(open, close);
      html = `${html.slice(0, open)}\n${inner ? `${inner}\n` : ''}${html.slice(close)}`;
    }
  }
  state.write(html);
  state.closeBlock(node);
}

/** The first block of a task item shares the line with its check box, where HTML cannot go. */
function besideCheckBox(parent: PmNode, index: number): boolean {
  return parent.type.name === 'taskItem' && index === 0;
}

/**
 * Whether a task list holds an aligned block beside a check box (its own or a nested list's):
 * the Markdown form cannot carry that alignment, so the list is written as HTML.
 */
function alignedBesideCheckBox(list: PmNode): boolean {
  let found = false;
  list.descendants((node) => {
    if (found) return false;
    if (node.type.name === 'taskItem' && node.firstChild?.attrs.textAlign) found = true;
    return !node.isTextblock;
  });
  return found;
}

/** The editor's reader, which the inline writer checks its work against. */
function readerOf(editor: Editor): InlineReader {
  return markdownItOf(editor) as unknown as InlineReader;
}

/** The inline Markdown of a text block, kept per block with the note (it is asked for more than once). */
function inlineOf(editor: Editor, block: PmNode, htmlBreaks = false): InlineMarkdown {
  const cache = documentOf(editor).inline[Number(htmlBreaks)];
  let inline = cache.get(block);
  if (!inline) {
    inline = writeInline(block, readerOf(editor), { htmlBreaks });
    cache.set(block, inline);
  }
  return inline;
}

/** Whether a paragraph or heading is written as HTML: aligned, or no Markdown reads back right. */
function textblockAsHtml(editor: Editor, node: PmNode, parent: PmNode, index: number): boolean {
  if (besideCheckBox(parent, index)) return false;
  return Boolean(node.attrs.textAlign) || !inlineOf(editor, node, node.type.name === 'heading').exact;
}

/** Whether the writer puts `node` out as HTML rather than Markdown. */
export function writesAsHtml(editor: Editor, node: PmNode, parent: PmNode, index: number): boolean {
  switch (node.type.name) {
    case 'paragraph':
    case 'heading':
      return textblockAsHtml(editor, node, parent, index);
    case 'table':
      return !fitsPipeTable(node);
    case 'taskList':
      return alignedBesideCheckBox(node);
    case 'imageResize':
      return true;
    default:
      return false;
  }
}

/**
 * A paragraph: its inline Markdown, or its HTML when alignment or content need it (never
 * beside a check box, where HTML cannot stand).
 */
const paragraphSerialize: Serialize = function (state, node, parent, index) {
  if (textblockAsHtml(this.editor, node, parent, index)) return writeHtmlBlock(state, node, parent);
  const { markdown } = inlineOf(this.editor, node);
  if (markdown) state.text(markdown, false);
  state.closeBlock(node);
};

const headingSerialize: Serialize = function (state, node, parent, index) {
  if (textblockAsHtml(this.editor, node, parent, index)) return writeHtmlBlock(state, node, parent);
  state.write(`${state.repeat('#', node.attrs.level as number)} `);
  // A "#" run at the end would be taken for the heading's closing sequence.
  const markdown = inlineOf(this.editor, node, true).markdown.replace(/(^| )(#+ *)$/, '$1\\$2');
  if (markdown) state.text(markdown, false);
  state.closeBlock(node);
};

export const paragraphMarkdown = { serialize: paragraphSerialize };
export const headingMarkdown = { serialize: headingSerialize };

// ---------------------------------------------------------------------------------------------
// Whitespace

/** Whether hard break `node` was written as HTML (`<br>`). */
const htmlBreak = (node: PmNode) => ((node.attrs.markup as string | null) ?? '').startsWith('<');

const WS_RUN = /[ \t\r\n\f]+/g;

/**
 * The reader collapses whitespace as HTML does: a run becomes one blank, and a blank at the
 * start of a block, after a line break or after another blank goes. The writer does the same
 * first, so that what it writes reads back unchanged. Code keeps its whitespace.
 */
function collapseTextblock(block: PmNode): PmNode {
  const children: PmNode[] = [];
  let changed = false;
  let dropLeading = true;
  block.forEach((child) => {
    if (!child.isText) {
      children.push(child);
      dropLeading = child.type.name === 'hardBreak';
      return;
    }
    let text = child.text!.replace(WS_RUN, ' ');
    if (dropLeading && text.startsWith(' ')) text = text.slice(1);
    if (text !== child.text) changed = true;
    if (!text) return;
    children.push(child.type.schema.text(text, child.marks));
    dropLeading = text.endsWith(' ');
  });
  // Line breaks at the end write nothing (but those written as HTML); the text before them ends the block.
  while (children[children.length - 1]?.type.name === 'hardBreak' && !htmlBreak(children[children.length - 1])) {
    children.pop();
    changed = true;
  }
  const last = children[children.length - 1];
  if (last?.isText && last.text!.endsWith(' ')) {
    changed = true;
    const text = last.text!.slice(0, -1);
    if (text) children[children.length - 1] = last.type.schema.text(text, last.marks);
    else children.pop();
  }
  // A mark cannot begin or end with a line break in Markdown; a break keeps only the marks
  // that go on at both sides of it (breaks next to each other decide together).
  for (let again = true; again; ) {
    again = false;
    children.forEach((child, i) => {
      if (child.type.name !== 'hardBreak' || !child.marks.length) return;
      const keep = child.marks.filter(
        (m) => m.type.name !== 'code' && m.isInSet(children[i - 1]?.marks ?? []) && m.isInSet(children[i + 1]?.marks ?? []),
      );
      if (keep.length === child.marks.length) return;
      children[i] = child.mark(keep);
      changed = again = true;
    });
  }
  // After the breaks: a blank before a break that has lost a mark is then at that mark's end.
  expelBlanks(children);
  if (children.length !== block.childCount) changed = true;
  return changed ? block.copy(Fragment.fromArray(children)) : block;
}

const DELIMITED = new Set(['bold', 'italic', 'strike']);

/**
 * Bold, italic and strikethrough written as Markdown cannot begin or end with a blank: a blank
 * at either end of such a stretch is moved outside it (in place, in `children`).
 */
function expelBlanks(children: PmNode[]): void {
  for (let i = 0; i < children.length; i++) {
    const node = children[i];
    if (!node.isText || node.text === ' ') continue;
    const schema = node.type.schema;
    const own = (other: PmNode | undefined) =>
      node.marks.filter((m) => DELIMITED.has(m.type.name) && !m.isInSet(other?.marks ?? []));
    const before = node.text!.startsWith(' ') ? own(children[i - 1]) : [];
    const after = node.text!.endsWith(' ') ? own(children[i + 1]) : [];
    if (!before.length && !after.length) continue;
    const text = node.text!.slice(before.length ? 1 : 0, after.length ? -1 : undefined);
    const pieces = [
      ...(before.length ? [schema.text(' ', node.marks.filter((m) => !before.includes(m)))] : []),
      ...(text ? [schema.text(text, node.marks)] : []),
      ...(after.length ? [schema.text(' ', node.marks.filter((m) => !after.includes(m)))] : []),
    ];
    children.splice(i, 1, ...pieces);
    i += pieces.length - 1;
  }
}

/** Containers whose first block must stay even when it is empty. */
const KEEPS_FIRST = new Set(['listItem', 'taskItem', 'tableCell', 'tableHeader']);

/**
 * `node` as the reader will give it back: the whitespace of every text block (code excepted)
 * collapsed, and empty paragraphs inside a container left out where the reader would drop
 * them (they would leave an empty line behind, as in a quotation).
 */
export function collapseWhitespace(node: PmNode): PmNode {
  if (node.type.spec.code || node.isLeaf) return node;
  if (node.isTextblock) return collapseTextblock(node);
  let changed = false;
  const children: PmNode[] = [];
  node.forEach((child, _, i) => {
    const next = collapseWhitespace(child);
    if (next !== child) changed = true;
    const droppable = node.type.name !== 'doc' && !(i === 0 && KEEPS_FIRST.has(node.type.name)) && writesNothing(next);
    if (droppable && node.childCount > 1) changed = true;
    else children.push(next);
  });
  if (!children.length) return node;
  return changed ? node.copy(Fragment.fromArray(children)) : node;
}

// ---------------------------------------------------------------------------------------------
// Code blocks

const codeBlockSerialize: Serialize = function (state, node) {
  const code = node.textContent;
  // The fence must be longer than any run of backticks at a line start inside the code.
  const runs = code.match(/^ {0,3}`{3,}/gm)?.map((r) => r.trim().length) ?? [];
  const fence = '`'.repeat(Math.max(3, ...runs.map((n) => n + 1)));
  const language = (node.attrs.language as string | null) ?? '';
  // What followed the language in the info string stays; it cannot stand without one.
  state.write(`${fence}${language}${language ? ((node.attrs.info as string | null) ?? '') : ''}\n`);
  state.text(code, false);
  state.ensureNewLine();
  state.write(fence);
  state.closeBlock(node);
};
export const codeBlockMarkdown = {
  serialize: codeBlockSerialize,
};

// ---------------------------------------------------------------------------------------------
// Lists

const BULLET_TYPES = new Set(['bulletList', 'taskList']);
const LIST_TYPES = new Set(['bulletList', 'taskList', 'orderedList']);
const ORDERED_TYPES = new Set(['orderedList']);

/** A paragraph that writes nothing, so that what comes before and after it meet. */
export function writesNothing(node: PmNode): boolean {
  if (node.type.name !== 'paragraph' || node.attrs.textAlign) return false;
  let empty = true;
  node.forEach((child) => {
    if (!(child.type.name === 'hardBreak' || (child.isText && !/[^ \t\r\n\f]/.test(child.text!)))) empty = false;
  });
  return empty;
}

/** How many lists of `types` precede child `index` of `parent` with nothing written between. */
function adjacentRun(parent: PmNode, index: number, types: Set<string>): number {
  let n = 0;
  for (let i = index - 1; i >= 0; i--) {
    const prev = parent.child(i);
    if (writesNothing(prev)) continue;
    if (!types.has(prev.type.name)) break;
    n++;
  }
  return n;
}

/**
 * Lists in a row are told apart by their markers, so one blank line (none inside a tight
 * list) is enough between them; the base writer would put two, and the reader would then not
 * give back the same spacing.
 */
function closeListBefore(state: MdState, node: PmNode): void {
  if (state.closed && state.closed.type === node.type) state.flushClose(state.inTightList ? 1 : 2);
}

/** A list that cannot begin right under a paragraph line: it would be read as more of it. */
function cannotInterrupt(list: PmNode): boolean {
  if (list.type.name === 'orderedList' && ((list.attrs.start as number | null) ?? 1) !== 1) return true;
  const first = list.firstChild?.firstChild;
  return !first || writesNothing(first);
}

/**
 * A tight list item's blocks are separated by a single line end. After an HTML block that
 * would not end it (HTML runs to the next blank line), or before a list that cannot follow a
 * paragraph line directly, such a list is written loose.
 */
function renderAsWritten(editor: Editor, node: PmNode): PmNode {
  if (!node.attrs.tight) return node;
  let loose = false;
  node.forEach((item) => {
    item.forEach((child, _, i) => {
      if (i === item.childCount - 1) return;
      const next = item.child(i + 1);
      if (writesAsHtml(editor, child, item, i)) loose = true;
      if (child.type.name === 'paragraph' && LIST_TYPES.has(next.type.name) && cannotInterrupt(next)) loose = true;
    });
  });
  return loose ? node.type.create({ ...node.attrs, tight: false }, node.content, node.marks) : node;
}

/** A list's marker as the note wrote it, when it is kept. */
const keptForm = (list: PmNode): string | null => {
  const form = listFormOf(list);
  return form && !form.startsWith('?') ? form : null;
};

/** The bullet or delimiter of a list's kept form, or of the form it could not keep. */
const markerChar = (list: PmNode, chars: RegExp): string | null => listFormOf(list)?.match(chars)?.[0] ?? null;

/**
 * The bullet or delimiter list `index` of `parent` is written with: its own, unless the list
 * right before it (nothing written between) has the same, which would take it in.
 */
function listMarker(parent: PmNode, index: number, types: Set<string>, chars: RegExp, usual: string, other: string): string {
  const own = markerChar(parent.child(index), chars) ?? usual;
  if (!adjacentRun(parent, index, types)) return own;
  let prev = index - 1;
  while (writesNothing(parent.child(prev))) prev--;
  const before = listMarker(parent, prev, types, chars, usual, other);
  return own !== before ? own : before === usual ? other : usual;
}

/** `form` (a kept form) with its bullet or delimiter made `marker`. */
const withMarker = (form: string, chars: RegExp, marker: string) => form.replace(chars, marker);

const BULLETS = /[-*+]/;
const DELIMITERS = /[.)]/;

/** The bullet or delimiter list `index` of `parent` is written with there. */
function writtenMarker(parent: PmNode, index: number): string {
  return ORDERED_TYPES.has(parent.child(index).type.name)
    ? listMarker(parent, index, ORDERED_TYPES, DELIMITERS, '.', ')')
    : listMarker(parent, index, BULLET_TYPES, BULLETS, '-', '*');
}

/**
 * Whether list `index` of `parent`, kept as the note wrote it, has the marker the writer would
 * give it there: then the lists beside it, written afresh, stay apart from it.
 */
export function keepsMarker(parent: PmNode, index: number): boolean {
  const list = parent.child(index);
  return markerChar(list, ORDERED_TYPES.has(list.type.name) ? DELIMITERS : BULLETS) === writtenMarker(parent, index);
}

/** Whether two lists are of kinds that a reader could take for one list. */
export const sameListKind = (a: PmNode, b: PmNode): boolean => ORDERED_TYPES.has(a.type.name) === ORDERED_TYPES.has(b.type.name);

/**
 * Bullet and task lists, with the bullet and blanks the note wrote them with. A list right
 * after another bullet or task list would be read as part of it, so adjacent lists differ in
 * their bullets ("-" and "*" when neither says), which starts a new list.
 */
const bulletSerialize: Serialize = function (state, node, parent, index) {
  if (node.type.name === 'taskList' && alignedBesideCheckBox(node)) return writeHtmlBlock(state, node, parent);
  const bullet = listMarker(parent, index, BULLET_TYPES, BULLETS, '-', '*');
  const marker = withMarker(keptForm(node) ?? '- ', BULLETS, bullet);
  closeListBefore(state, node);
  state.renderList(renderAsWritten(this.editor, node), state.repeat(' ', marker.length), () => marker);
};

/**
 * Ordered lists: right-aligned numbers from the start number (or the start number on every
 * item, where the note wrote them so); ") " after another ordered list with ". ".
 */
const orderedSerialize: Serialize = function (state, node, parent, index) {
  // A list may start at 0.
  const start = (node.attrs.start as number | null) ?? 1;
  const kept = keptForm(node) ?? '. ';
  const repeat = kept.startsWith('=');
  const number = (i: number) => String(repeat ? start : start + i);
  const width = number(node.childCount - 1).length;
  const form = withMarker(repeat ? kept.slice(1) : kept, DELIMITERS, listMarker(parent, index, ORDERED_TYPES, DELIMITERS, '.', ')'));
  const lead = /^ */.exec(form)![0];
  closeListBefore(state, node);
  state.renderList(renderAsWritten(this.editor, node), state.repeat(' ', form.length + width), (i) => lead + number(i).padStart(width) + form.slice(lead.length));
};

/**
 * A task item: its check box, then its blocks. The reader only sees a check box when text
 * follows it, so an empty item gets an encoded blank.
 */
const taskItemSerialize: Serialize = function (state, node) {
  state.write(node.attrs.checked ? '[x] ' : '[ ] ');
  // Its first paragraph is never HTML here, so alignment does not count.
  const first = node.firstChild;
  if (!first || (first.type.name === 'paragraph' && writesNothing(first.type.create(null, first.content))))
    state.write('&#32;');
  node.forEach((child, _, i) => (state as unknown as { render(n: PmNode, p: PmNode, i: number): void }).render(child, node, i));
};

export const taskItemMarkdown = { serialize: taskItemSerialize };

/**
 * A list item. An item whose first line is empty ends there for the reader, so one with
 * more blocks after an empty first paragraph gets an encoded blank on that line.
 */
const listItemSerialize: Serialize = function (state, node) {
  if (node.childCount > 1 && writesNothing(node.firstChild!)) state.write('&#32;');
  node.forEach((child, _, i) => (state as unknown as { render(n: PmNode, p: PmNode, i: number): void }).render(child, node, i));
};

export const listItemMarkdown = { serialize: listItemSerialize };
export const bulletListMarkdown = { serialize: bulletSerialize };
export const taskListMarkdown = { serialize: bulletSerialize };
export const orderedListMarkdown = { serialize: orderedSerialize };

// ---------------------------------------------------------------------------------------------
// Tables

const ALIGN_DELIMITER: Record<string, string> = { left: ':---', center: ':---:', right: '---:' };

function hasSpan(cell: PmNode): boolean {
  return (cell.attrs.colspan as number) > 1 || (cell.attrs.rowspan as number) > 1;
}

function columnAligns(table: PmNode): (string | null)[] {
  const aligns: (string | null)[] = [];
  table.firstChild?.forEach((cell) => aligns.push((cell.attrs.align as string | null) ?? null));
  return aligns;
}

/**
 * A pipe table holds: a first row of header cells only, no other header cell, no spans, one
 * plain paragraph per cell, the same column count in every row, no column widths and each
 * column aligned alike in every row. Anything else is written as HTML.
 */
export function fitsPipeTable(table: PmNode): boolean {
  const aligns = columnAligns(table);
  let fits = true;
  table.forEach((row, _, r) => {
    if (row.childCount !== aligns.length) fits = false;
    row.forEach((cell, __, c) => {
      const header = cell.type.name === 'tableHeader';
      const block = cell.firstChild;
      if (
        header !== (r === 0) ||
        hasSpan(cell) ||
        cell.attrs.colwidth ||
        (cell.attrs.align ?? null) !== aligns[c] ||
        cell.childCount !== 1 ||
        block?.type.name !== 'paragraph' ||
        block.attrs.textAlign
      )
        fits = false;
    });
  });
  return fits;
}

const tableSerialize: Serialize = function (state, node, parent) {
  const cells: (string | null)[][] = [];
  if (fitsPipeTable(node))
    node.forEach((row) => {
      const line: (string | null)[] = [];
      row.forEach((cell) => {
        const inline = inlineOf(this.editor, cell.firstChild!, true);
        line.push(inline.exact ? inline.markdown : null);
      });
      cells.push(line);
    });
  if (!cells.length || cells.some((line) => line.includes(null))) return writeHtmlBlock(state, node, parent);
  cells.forEach((line, r) => {
    // A pipe inside a cell would end it; the reader drops the backslash before a pipe, inside
    // code spans too.
    state.write(`| ${line.map((c) => c!.replace(/\|/g, '\\|')).join(' | ')} |`);
    state.ensureNewLine();
    if (r === 0) {
      const delimiters = columnAligns(node).map((a) => (a ? ALIGN_DELIMITER[a] : '---'));
      state.write(`| ${delimiters.join(' | ')} |`);
      state.ensureNewLine();
    }
  });
  state.closeBlock(node);
};
export const tableMarkdown = { serialize: tableSerialize };
