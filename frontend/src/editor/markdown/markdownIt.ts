// Hooks into the Markdown extension's reader (markdown-it and the DOM it makes), where its
// defaults would lose or change content: tight lists, footnotes and callouts, where each run of
// text stood, line breaks and info strings as written, and the DOM taken as it is made.

import type { Editor } from '@tiptap/core';
import { markdownStateOf, type MarkdownState } from './document';
import { recordSourceRuns } from './sourceRuns';
import { infoAfterLanguage } from './tokenReader';
import { CALLOUT_BREAK, keepFootnotesAndCallouts, markListForms } from './keptForms';
import { markdownStorage, type MarkdownParser } from '../pmInternals';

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
  renderer: { rules: Record<string, unknown> };
  core: { ruler: { push(name: string, fn: (state: { tokens: MdToken[]; src: string }) => void): void } };
}

/** The readers set up below: a mark on each editor's own reader, which no other editor shares. */
const prepared = new WeakSet<object>();

/**
 * Marks each list the reader found tight with data-tight="true", so that a list item holding
 * HTML (which has paragraphs of its own) is not taken for a loose one.
 */
function markTightLists(tokens: MdToken[], lines: string[]): void {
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
    open.attrSet('data-tight', String(hidden || (!shown && !looseGap)));
  }
}

/** Elements inside a line: a line end after one is text (a blank), not the reader's own. */
const INLINE_TAGS = new Set(
  'A ABBR B BDI BDO BIG BR CITE CODE DATA DEL DFN EM FONT I IMG INPUT INS KBD LABEL MARK Q S SAMP SMALL SPAN STRIKE STRONG SUB SUP TIME TT U VAR WBR'.split(' '),
);

/**
 * The extension's reader drops a line end after every element, meant for the one the HTML
 * writer puts after each block; after a mark or a link that line end is the blank between
 * two words. Only the one after a block goes here.
 */
function keepLineEndsAfterMarks(parser: MarkdownParser, state: MarkdownState): void {
  parser.normalizeDOM = function (node, { inline, content }) {
    this.normalizeBlocks(node);
    node.querySelectorAll('*').forEach((el) => {
      const next = el.nextSibling;
      if (next?.nodeType !== Node.TEXT_NODE) return;
      const text = (next as Text).data;
      // Only text that changes is written (most elements are followed by text that stays).
      const inline = INLINE_TAGS.has(el.tagName);
      if (inline ? text === ' ' || !/^\s+$/.test(text) : text.charCodeAt(0) !== 10) return;
      if (el.closest('pre')) return;
      if (!inline) (next as Text).data = text.slice(1);
      // A line end alone is taken for layout by the HTML reader that comes next, and dropped.
      else (next as Text).data = ' ';
    });
    if (inline) this.normalizeInline(node, content);
    state.capture?.(node);
    return node;
  };
}

/**
 * `markdown` as the reader's DOM. The extension's reader hands its DOM back as HTML, which is
 * then read again: for a long note, two more passes over a megabyte of HTML. Here the DOM it
 * made is taken as it is, its children moved out so that the HTML it writes is empty.
 */
export function readDom(editor: Editor, markdown: string): HTMLElement {
  const { parser } = markdownStorage(editor);
  const state = markdownStateOf(editor);
  let body: HTMLElement | null = null;
  state.capture = (node) => {
    body = node.cloneNode(false) as HTMLElement;
    body.append(...node.childNodes);
  };
  try {
    parser.parse(markdown);
  } finally {
    state.capture = null;
  }
  return body!;
}


/** A line break written as HTML. */
const BR = /^<br\s*\/?>$/i;

const escapeAttr = (text: string) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/**
 * Runs before every read. The extension calls each node's set-up on every read, and its task
 * list set-up installs a reader plugin each time; once per reader is enough (more would also
 * strip "[ ] " from item text again and again).
 */
function prepareReader(md: MdIt, editor: Editor): void {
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
  // The reader's source has its line ends made "\n" by now: one split serves both list passes.
  md.core.ruler.push('lw_lists', (state: { tokens: MdToken[]; src: string }) => {
    const lines = state.src.split('\n');
    markTightLists(state.tokens, lines);
    markListForms(state.tokens as unknown as Parameters<typeof markListForms>[0], lines);
  });
  keepFootnotesAndCallouts(md as unknown as Parameters<typeof keepFootnotesAndCallouts>[0]);
  recordSourceRuns(md as unknown as Parameters<typeof recordSourceRuns>[0]);
  // A soft line end is a blank. Written as a bare line end, it would be taken away between
  // two elements (a line end alone is dropped as layout when HTML is read).
  md.renderer.rules.softbreak = () => ' ';
  // A code block keeps what its info string says after the language.
  type Rule = (tokens: { info: string }[], idx: number, ...rest: unknown[]) => string;
  const fence = md.renderer.rules.fence as Rule;
  // Line breaks written otherwise than with a backslash keep their form (see the hard break's markup).
  type Inline = (tokens: { content: string; markup: string }[], idx: number, ...rest: unknown[]) => string;
  const hardbreak = md.renderer.rules.hardbreak as Inline;
  md.renderer.rules.hardbreak = ((tokens, idx, ...rest) => {
    const markup = tokens[idx].markup;
    return markup ? `<br data-markup="${markup === CALLOUT_BREAK ? '&#10;' : markup}">\n` : hardbreak(tokens, idx, ...rest);
  }) as Inline;
  const htmlInline = md.renderer.rules.html_inline as Inline;
  md.renderer.rules.html_inline = ((tokens, idx, ...rest) =>
    BR.test(tokens[idx].content) ? `<br data-markup="${escapeAttr(tokens[idx].content)}">` : htmlInline(tokens, idx, ...rest)) as Inline;
  md.renderer.rules.fence = ((tokens, idx, ...rest) => {
    const html = fence(tokens, idx, ...rest);
    const info = infoAfterLanguage(tokens[idx].info);
    return info ? html.replace(/^<pre/, `<pre data-info="${escapeAttr(info)}"`) : html;
  }) as Rule;
  keepLineEndsAfterMarks(markdownStorage(editor).parser, markdownStateOf(editor));
}

/**
 * Task items exist in bullet lists only: in a numbered list "[ ] " stays the item's text
 * (the check box goes back to the characters it was read from).
 */
function keepNumberedTaskText(root: HTMLElement): void {
  for (const item of root.querySelectorAll('ol > li.task-list-item')) {
    const box = item.querySelector('input.task-list-item-checkbox');
    box?.replaceWith(document.createTextNode((box as HTMLInputElement).checked ? '[x]' : '[ ]'));
    item.classList.remove('task-list-item', 'enabled');
    if (!item.classList.length) item.removeAttribute('class');
  }
  for (const list of root.querySelectorAll('ol.contains-task-list')) {
    if (!list.querySelector(':scope > li.task-list-item')) {
      list.classList.remove('contains-task-list');
      if (!list.classList.length) list.removeAttribute('class');
    }
  }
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

/**
 * The list extensions take a list without paragraphs for a tight one; a loose list of empty
 * items gets an empty paragraph so that it stays loose.
 */
function keepLooseLists(root: HTMLElement): void {
  for (const list of root.querySelectorAll('ul[data-tight="false"], ol[data-tight="false"]')) {
    if (!list.querySelector('p')) list.querySelector('li')?.prepend(document.createElement('p'));
  }
}

/** Reader hooks; they must run before the task-list hooks, hence the extension's priority. */
export const readerMarkdown = {
  parse: {
    setup(this: { editor: Editor }, md: MdIt) {
      prepareReader(md, this.editor);
    },
    updateDOM(root: HTMLElement) {
      keepNumberedTaskText(root);
      splitMixedLists(root);
      keepLooseLists(root);
    },
  },
};
