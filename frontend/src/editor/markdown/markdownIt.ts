// The editor's own markdown-it, set up the way notes are read: tight lists, footnotes and
// callouts, where each run of text stood, line breaks and info strings as written. Blocks the
// token reader cannot build go on through its HTML and the DOM made from it, with the steps
// below that keep what the browser's reading of that HTML would lose or change. Each editor
// has its own (in its Markdown state): nothing here is shared between editors.

import markdownit from 'markdown-it';
import taskListPlugin from 'markdown-it-task-lists';
import type { Schema } from '@tiptap/pm/model';
import { recordSourceRuns } from './sourceRuns';
import { infoAfterLanguage } from './tokenReader';
import { CALLOUT_BREAK, keepFootnotesAndCallouts, markListForms } from './keptForms';

/** How the editor reads Markdown; the Markdown extension is given the same. */
export const READER_OPTIONS = { html: true, linkify: true, breaks: false } as const;

interface MdToken {
  type: string;
  level: number;
  hidden: boolean;
  map: [number, number] | null;
  attrSet(name: string, value: string): void;
}

/** The part of markdown-it used here and by the readers built on it. */
export interface MdIt {
  parse(src: string, env: object): unknown[];
  render(src: string): string;
  set(options: object): MdIt;
  use(plugin: unknown, ...args: unknown[]): MdIt;
  utils: { unescapeAll(text: string): string };
  options: unknown;
  renderer: {
    rules: Record<string, unknown>;
    render(tokens: unknown[], options: unknown, env: object): string;
    renderToken(tokens: unknown[], idx: number, options: unknown): string;
  };
  core: { ruler: { push(name: string, fn: (state: { tokens: MdToken[]; src: string }) => void): void } };
}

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
 * markdown-it's HTML puts a line end after every block element, which the DOM parser would keep
 * as a blank; after a mark or a link the line end is the blank between two words and stays one.
 */
function dropLineEndsAfterBlocks(root: HTMLElement): void {
  root.querySelectorAll('*').forEach((el) => {
    const next = el.nextSibling;
    if (next?.nodeType !== Node.TEXT_NODE) return;
    const text = (next as Text).data;
    // Only text that changes is written (most elements are followed by text that stays).
    const inline = INLINE_TAGS.has(el.tagName);
    if (inline ? text === ' ' || !/^\s+$/.test(text) : text.charCodeAt(0) !== 10) return;
    if (el.closest('pre')) return;
    if (!inline) (next as Text).data = text.slice(1);
    // A line end alone is taken for layout by the DOM parser, and dropped.
    else (next as Text).data = ' ';
  });
}

/** A line break written as HTML. */
const BR = /^<br\s*\/?>$/i;

const escapeAttr = (text: string) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/**
 * The HTML writer's rules as the reader needs them: no line end after an element (a line end is
 * a blank to the DOM parser), line breaks and info strings as written.
 */
function setUpRenderer(md: MdIt): void {
  const rules = md.renderer.rules;
  type Render = (...args: unknown[]) => string;
  const withoutLineEnd = (render: Render): Render => (...args) => {
    const html = render(...args);
    return html !== '\n' && html.endsWith('\n') ? html.slice(0, -1) : html;
  };
  for (const name of ['hardbreak', 'fence', 'code_block']) rules[name] = withoutLineEnd(rules[name] as Render);
  md.renderer.renderToken = withoutLineEnd(md.renderer.renderToken.bind(md.renderer) as Render) as MdIt['renderer']['renderToken'];
  // A soft line end is a blank. Written as a bare line end, it would be taken away between
  // two elements (a line end alone is dropped as layout when HTML is read).
  rules.softbreak = () => ' ';
  // Line breaks written otherwise than with a backslash keep their form (see the hard break's markup).
  type Inline = (tokens: { content: string; markup: string }[], idx: number, ...rest: unknown[]) => string;
  const hardbreak = rules.hardbreak as Inline;
  rules.hardbreak = ((tokens, idx, ...rest) => {
    const markup = tokens[idx].markup;
    return markup ? `<br data-markup="${markup === CALLOUT_BREAK ? '&#10;' : markup}">\n` : hardbreak(tokens, idx, ...rest);
  }) as Inline;
  const htmlInline = rules.html_inline as Inline;
  rules.html_inline = ((tokens, idx, ...rest) =>
    BR.test(tokens[idx].content) ? `<br data-markup="${escapeAttr(tokens[idx].content)}">` : htmlInline(tokens, idx, ...rest)) as Inline;
  // A code block keeps what its info string says after the language.
  type Rule = (tokens: { info: string }[], idx: number, ...rest: unknown[]) => string;
  const fence = rules.fence as Rule;
  rules.fence = ((tokens, idx, ...rest) => {
    const html = fence(tokens, idx, ...rest);
    const info = infoAfterLanguage(tokens[idx].info);
    return info ? html.replace(/^<pre/, `<pre data-info="${escapeAttr(info)}"`) : html;
  }) as Rule;
}

/** A markdown-it that reads notes as the editor does. */
export function noteMarkdownIt(): MdIt {
  const md = markdownit(READER_OPTIONS) as unknown as MdIt;
  setUpRenderer(md);
  // The reader's source has its line ends made "\n" by now: one split serves both list passes.
  md.core.ruler.push('lw_lists', (state: { tokens: MdToken[]; src: string }) => {
    const lines = state.src.split('\n');
    markTightLists(state.tokens, lines);
    markListForms(state.tokens as unknown as Parameters<typeof markListForms>[0], lines);
  });
  keepFootnotesAndCallouts(md as unknown as Parameters<typeof keepFootnotesAndCallouts>[0]);
  recordSourceRuns(md as unknown as Parameters<typeof recordSourceRuns>[0]);
  // Check boxes come as disabled inputs, which the task steps below take off again.
  md.use(taskListPlugin);
  md.set({ langPrefix: 'language-' });
  return md;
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

/**
 * A task item's check box becomes its data-checked, a task list gets its data-type (what the
 * schema's rules look for).
 */
function markTasks(root: HTMLElement): void {
  for (const item of root.querySelectorAll('.task-list-item')) {
    const box = item.querySelector('input');
    item.setAttribute('data-type', 'taskItem');
    if (box) {
      item.setAttribute('data-checked', String(box.checked));
      box.remove();
    }
  }
  for (const list of root.querySelectorAll('.contains-task-list')) list.setAttribute('data-type', 'taskList');
}

/**
 * One line end at the end of a code element that ends its pre: markdown-it's, not the code's.
 */
function trimCodeEnds(root: HTMLElement): void {
  for (const code of root.querySelectorAll('pre > code')) {
    const last = code.lastChild;
    if (code.parentElement!.lastChild !== code || last?.nodeType !== Node.TEXT_NODE) continue;
    const text = last as Text;
    if (text.data.endsWith('\n')) text.data = text.data.slice(0, -1);
  }
}

/**
 * Takes each block element that markdown-it's HTML put inside a paragraph (from HTML written in
 * a line) out of it, splitting the paragraph there.
 */
function liftBlocksOutOfParagraphs(root: HTMLElement, selector: string): void {
  if (!selector) return;
  for (const el of [...root.querySelectorAll(selector)]) {
    const parent = el.parentElement!;
    if (!parent.matches('p')) continue;
    const before = parent.cloneNode() as HTMLElement;
    while (parent.firstChild && parent.firstChild !== el) before.appendChild(parent.firstChild);
    if (before.childNodes.length) parent.before(before);
    parent.before(el);
    if (!parent.childNodes.length) parent.remove();
  }
}

/** The editor's markdown-it, and the DOM its HTML is read from. */
export class MarkdownReader {
  readonly md = noteMarkdownIt();
  /** Every tag a block of the schema is read from. */
  private readonly blockTags: string;

  constructor(schema: Schema) {
    this.blockTags = Object.values(schema.nodes)
      .filter((type) => type.isBlock)
      .flatMap((type) => (type.spec.parseDOM ?? []).map((rule) => ('tag' in rule ? rule.tag : undefined)))
      .filter(Boolean)
      .join(',');
  }

  /** markdown-it's HTML `html` as the DOM the schema's rules read. */
  dom(html: string): HTMLElement {
    const body = new window.DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body;
    keepNumberedTaskText(body);
    splitMixedLists(body);
    keepLooseLists(body);
    trimCodeEnds(body);
    markTasks(body);
    liftBlocksOutOfParagraphs(body, this.blockTags);
    dropLineEndsAfterBlocks(body);
    return body;
  }

  /** `markdown` as that DOM. */
  read(markdown: string): HTMLElement {
    return this.dom(this.md.render(markdown));
  }
}
