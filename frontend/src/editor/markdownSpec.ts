// How the note's Markdown is read and written, where the Markdown extension's defaults would
// lose or change content on a round trip. Each entry is a `markdown` storage spec that the
// extension picks up by node name; anything not listed keeps the extension's default.
//
// The rule behind every entry: Markdown this writer produces must read back into a document
// that writes the same bytes again, and what Markdown cannot say (alignment, column widths,
// complex tables, images) is written as the HTML that the reader takes back in.

import { getHTMLFromFragment, type Editor } from '@tiptap/core';
import { Fragment, type Node as PmNode } from '@tiptap/pm/model';

/** The part of the Markdown serializer state the writers below use. */
export interface MdState {
  out: string;
  closed: PmNode | null;
  inTightList: boolean;
  inTable?: boolean;
  inAutolink?: boolean;
  flushClose(size?: number): void;
  write(content?: string): void;
  text(text: string, escape?: boolean): void;
  ensureNewLine(): void;
  closeBlock(node: PmNode): void;
  renderInline(node: PmNode, fromBlockStart?: boolean): void;
  renderList(node: PmNode, delim: string, firstDelim: (index: number) => string): void;
  repeat(str: string, n: number): string;
}

interface MdToken {
  type: string;
  level: number;
  hidden: boolean;
  map: [number, number] | null;
  attrSet(name: string, value: string): void;
}

/** The part of the Markdown reader (markdown-it) the reader hooks below use. */
export interface MdIt {
  use(plugin: unknown, ...args: unknown[]): MdIt;
  core: { ruler: { push(name: string, fn: (state: { tokens: MdToken[]; src: string }) => void): void } };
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

function alignedAsHtml(node: PmNode, parent: PmNode, index: number): boolean {
  return Boolean(node.attrs.textAlign) && !besideCheckBox(parent, index);
}

/** Whether the writer puts `node` out as HTML rather than Markdown. */
export function writesAsHtml(node: PmNode, parent: PmNode, index: number): boolean {
  switch (node.type.name) {
    case 'paragraph':
    case 'heading':
      return alignedAsHtml(node, parent, index);
    case 'table':
      return !fitsPipeTable(node);
    case 'imageResize':
      return true;
    default:
      return false;
  }
}

const paragraphSerialize: Serialize = function (state, node, parent, index) {
  if (alignedAsHtml(node, parent, index)) return writeHtmlBlock(state, node, parent);
  state.renderInline(node);
  state.closeBlock(node);
};

const headingSerialize: Serialize = function (state, node, parent, index) {
  if (alignedAsHtml(node, parent, index)) return writeHtmlBlock(state, node, parent);
  state.write(`${state.repeat('#', node.attrs.level as number)} `);
  state.renderInline(node, false);
  state.closeBlock(node);
};

export const paragraphMarkdown = { serialize: paragraphSerialize };
export const headingMarkdown = { serialize: headingSerialize };

// ---------------------------------------------------------------------------------------------
// Text

/**
 * Text outside code: the Markdown escapes, then "<" and ">" as character references, and an
 * "&" that would start a character reference as "&amp;" so that it reads back as itself.
 */
const textSerialize: Serialize = function (state, node) {
  const text = node.text ?? '';
  // Inside an autolink (<https://...>) backslashes are not escapes: the address goes as it is.
  if (state.inAutolink) return state.text(text, false);
  state.text(
    text
      .replace(/&(?=#?[a-zA-Z0-9]+;)/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;'),
  );
};
export const textMarkdown = { serialize: textSerialize };

// ---------------------------------------------------------------------------------------------
// Code blocks

const codeBlockSerialize: Serialize = function (state, node) {
  const code = node.textContent;
  // The fence must be longer than any run of backticks at a line start inside the code.
  const runs = code.match(/^ {0,3}`{3,}/gm)?.map((r) => r.trim().length) ?? [];
  const fence = '`'.repeat(Math.max(3, ...runs.map((n) => n + 1)));
  state.write(`${fence}${(node.attrs.language as string | null) ?? ''}\n`);
  state.text(code, false);
  state.ensureNewLine();
  state.write(fence);
  state.closeBlock(node);
};
export const codeBlockMarkdown = { serialize: codeBlockSerialize };

// ---------------------------------------------------------------------------------------------
// Lists

const BULLET_TYPES = new Set(['bulletList', 'taskList']);
const ORDERED_TYPES = new Set(['orderedList']);

/** A paragraph that writes nothing, so that what comes before and after it meet. */
export function writesNothing(node: PmNode): boolean {
  if (node.type.name !== 'paragraph' || node.attrs.textAlign) return false;
  let empty = true;
  node.forEach((child) => {
    if (!(child.type.name === 'hardBreak' || (child.isText && child.text === ''))) empty = false;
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

/**
 * A tight list item's blocks are separated by a single line end. After an HTML block that
 * would not end it (HTML runs to the next blank line), so such a list is written loose.
 */
function renderAsWritten(node: PmNode): PmNode {
  if (!node.attrs.tight) return node;
  let htmlInside = false;
  node.forEach((item) => {
    item.forEach((child, _, i) => {
      if (i < item.childCount - 1 && writesAsHtml(child, item, i)) htmlInside = true;
    });
  });
  return htmlInside ? node.type.create({ ...node.attrs, tight: false }, node.content, node.marks) : node;
}

/**
 * Bullet and task lists. A list right after another bullet or task list would be read as
 * part of it, so adjacent lists alternate between "-" and "*", which starts a new list.
 */
const bulletSerialize: Serialize = function (state, node, parent, index) {
  const marker = adjacentRun(parent, index, BULLET_TYPES) % 2 ? '* ' : '- ';
  closeListBefore(state, node);
  state.renderList(renderAsWritten(node), '  ', () => marker);
};

/** Ordered lists: right-aligned numbers from the start number; ") " after another ordered list. */
const orderedSerialize: Serialize = function (state, node, parent, index) {
  const start = (node.attrs.start as number | null) || 1;
  const width = String(start + node.childCount - 1).length;
  const separator = adjacentRun(parent, index, ORDERED_TYPES) % 2 ? ') ' : '. ';
  closeListBefore(state, node);
  state.renderList(renderAsWritten(node), state.repeat(' ', width + 2), (i) => {
    const n = String(start + i);
    return state.repeat(' ', width - n.length) + n + separator;
  });
};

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
  if (!fitsPipeTable(node)) return writeHtmlBlock(state, node, parent);
  state.inTable = true;
  node.forEach((row, _, r) => {
    state.write('| ');
    row.forEach((cell, __, c) => {
      if (c) state.write(' | ');
      const start = state.out.length;
      const block = cell.firstChild!;
      if (block.textContent.trim()) state.renderInline(block);
      // A pipe inside a cell would end it; the reader drops the backslash before a pipe,
      // inside code spans too.
      state.out = state.out.slice(0, start) + state.out.slice(start).replace(/\|/g, '\\|');
    });
    state.write(' |');
    state.ensureNewLine();
    if (r === 0) {
      const delimiters = columnAligns(node).map((a) => (a ? ALIGN_DELIMITER[a] : '---'));
      state.write(`| ${delimiters.join(' | ')} |`);
      state.ensureNewLine();
    }
  });
  state.closeBlock(node);
  state.inTable = false;
};
export const tableMarkdown = { serialize: tableSerialize };

// ---------------------------------------------------------------------------------------------
// Reading

const prepared = new WeakSet<object>();

/**
 * Marks each list the reader found tight with data-tight="true", so that a list item holding
 * HTML (which has paragraphs of its own) is not taken for a loose one.
 */
function markTightLists(state: { tokens: MdToken[]; src: string }): void {
  const { tokens } = state;
  const lines = state.src.split('\n');
  for (let i = 0; i < tokens.length; i++) {
    const open = tokens[i];
    if (open.type !== 'bullet_list_open' && open.type !== 'ordered_list_open') continue;
    const closeType = open.type.replace('_open', '_close');
    let hidden = false;
    let shown = false;
    let looseGap = false;
    let items = 0;
    for (let j = i + 1; j < tokens.length; j++) {
      const t = tokens[j];
      if (t.type === closeType && t.level === open.level) break;
      if (t.type === 'paragraph_open' && t.level === open.level + 2) {
        if (t.hidden) hidden = true;
        else shown = true;
      }
      if (t.type === 'list_item_open' && t.level === open.level + 1) {
        if (items++ && t.map && !(lines[t.map[0] - 1] ?? '').trim()) looseGap = true;
      }
    }
    if (hidden || (!shown && !looseGap)) open.attrSet('data-tight', 'true');
  }
}

/**
 * Runs before every read. The extension calls each node's set-up on every read, and its task
 * list set-up installs a reader plugin each time; once per reader is enough (more would also
 * strip "[ ] " from item text again and again).
 */
function prepareReader(md: MdIt): void {
  if (prepared.has(md)) return;
  prepared.add(md);
  const used = new Set<unknown>();
  const use = md.use.bind(md);
  md.use = (plugin: unknown, ...args: unknown[]) => {
    if (!used.has(plugin)) {
      used.add(plugin);
      use(plugin, ...args);
    }
    return md;
  };
  md.core.ruler.push('lw_tight_lists', markTightLists);
}

/**
 * One list of the reader may mix task items and plain items (Markdown has no other way to
 * say "a bullet list, then a task list"); they become separate lists.
 */
function splitMixedLists(root: HTMLElement): void {
  for (const list of [...root.querySelectorAll<HTMLElement>('.contains-task-list')]) {
    const items = [...list.children];
    const isTask = (el: Element) => el.classList.contains('task-list-item');
    if (items.every(isTask)) continue;
    let run: HTMLElement | null = null;
    let runTask = false;
    for (const item of items) {
      if (!run || isTask(item) !== runTask) {
        runTask = isTask(item);
        run = list.cloneNode(false) as HTMLElement;
        if (!runTask) run.classList.remove('contains-task-list');
        list.before(run);
      }
      run.appendChild(item);
    }
    list.remove();
  }
}

/** Reader hooks; they must run before the task-list hooks, hence the extension's priority. */
export const readerMarkdown = {
  parse: {
    setup: prepareReader,
    updateDOM: splitMixedLists,
  },
};
