// Forms of Markdown that the editor's nodes hold only with help from the reader: footnotes,
// whose references would otherwise be read as links or text to escape, a callout's first
// line, whose line end would otherwise become a blank, a line break's blanks, and the markers
// of lists.

import type { Node as PmNode } from '@tiptap/pm/model';

interface Token {
  type: string;
  content: string;
  markup: string;
  children: Token[] | null;
  /** Where the source runs placed the token (see sourceRuns.ts). */
  meta?: { lwStart?: number; lwSrc?: string } | null;
}

interface CoreState {
  tokens: Token[];
  env: { references?: Record<string, unknown> };
}

interface Md {
  core: { ruler: { after(name: string, rule: string, fn: (state: CoreState) => void): void; push(rule: string, fn: (state: CoreState) => void): void } };
}

/** A callout's first line: [!TYPE], a fold sign, a title. */
const CALLOUT = /^\[![A-Za-z][\w-]*\][+-]?(?:[ \t][^\n]*)?$/;

/** The line end that a hard break stands for when it ends a callout's first line. */
export const CALLOUT_BREAK = '\n';

/** A hard break's markup when it was written as blanks before the line end (a backslash has none). */
export const BLANKS_BREAK = /^ {2,}$/;

/** A footnote's definition, at the start of a paragraph. */
export const FOOTNOTE_DEFINITION = /^\[\^[^\]\s]+\]:/;

/**
 * Footnotes and callouts for `md`: a definition whose label starts with "^" is a footnote's,
 * not a link's, so "[^1]" stays text; the soft line end after a quote's "[!NOTE] Title" comes
 * out as a hard break marked with the line end, which the writer puts back as it was.
 */
export function keepFootnotesAndCallouts(md: Md): void {
  md.core.ruler.after('block', 'lw_footnote_labels', (state) => {
    const refs = state.env.references;
    if (refs) for (const label of Object.keys(refs)) if (label.startsWith('^')) delete refs[label];
  });
  md.core.ruler.push('lw_callout_lines', (state) => {
    const tokens = state.tokens;
    for (let i = 0; i + 2 < tokens.length; i++) {
      if (tokens[i].type !== 'blockquote_open' || tokens[i + 1].type !== 'paragraph_open' || tokens[i + 2].type !== 'inline') continue;
      const children = tokens[i + 2].children ?? [];
      const end = children.findIndex((t) => t.type !== 'text');
      if (end < 1 || children[end].type !== 'softbreak') continue;
      if (!CALLOUT.test(children.slice(0, end).map((t) => t.content).join(''))) continue;
      children[end].type = 'hardbreak';
      children[end].markup = CALLOUT_BREAK;
    }
  });
  // The reader's token is the same for "  " and "\\" before a line end: the source tells.
  md.core.ruler.push('lw_break_blanks', (state) => {
    for (const block of state.tokens) for (const t of block.children ?? []) if (t.type === 'hardbreak' && !t.markup) t.markup = breakBlanks(t);
  });
}

/** The blanks a hard break was written with, from where its line end stands in the source; '' when unknown or a backslash. */
function breakBlanks(t: Token): string {
  const src = t.meta?.lwSrc;
  const at = t.meta?.lwStart ?? -1;
  if (src === undefined || at < 0 || src[at] !== '\n') return '';
  let from = at;
  while (from > 0 && src[from - 1] === ' ') from--;
  return at - from >= 2 ? src.slice(from, at) : '';
}

/** `[` and `]` that need no escape: around "^label" and "!label", unless a link could start there. */
export function bareBrackets(text: string): Set<number> {
  const out = new Set<number>();
  for (const m of text.matchAll(/\[[\^!][^\]\s\\[]+\](?![([:])/g)) {
    out.add(m.index);
    out.add(m.index + m[0].length - 1);
  }
  return out;
}

interface ListToken {
  type: string;
  level: number;
  markup: string;
  info: string;
  map: [number, number] | null;
  attrSet(name: string, value: string): void;
}

/** A list's marker as written before an item's text: blanks, a bullet or a number with its delimiter, blanks. */
const ITEM_MARKER = /^( *)(?:([-*+])|(\d{1,9})([.)]))( {1,4})(?=\S)/;

/**
 * Each list's marker as the note writes it (see the lists' markup), so that a list written
 * afresh keeps it: for a bullet list the blanks before the bullet (past where its container's
 * text starts), the bullet and the blanks after it ("* ", "  +   "); for an ordered list the
 * same around its number (". ", ")  "), after a "=" when every item has the first one's number.
 * It holds only where every item is written as the writer writes that form; else it is the
 * bullet or delimiter after a "?": the form is not kept.
 */
export function markListForms(tokens: ListToken[], lines: string[]): void {
  // The open containers: the width of a list item's marker (null when not known), or a quote.
  const open: Container[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.type === 'bullet_list_open' || t.type === 'ordered_list_open') t.attrSet('data-markup', listForm(tokens, i, lines, open));
    if (t.type === 'list_item_open') {
      const m = t.map ? ITEM_MARKER.exec(inside(lines[t.map[0]] ?? '', open) ?? '') : null;
      open.push(m ? m[0].length : null);
    } else if (t.type === 'blockquote_open') open.push('>');
    else if (t.type === 'list_item_close' || t.type === 'blockquote_close') open.pop();
  }
}

type Container = number | null | '>';

/** What `line` holds inside containers `open`, when their marks on it are the plain ones (no tab). */
function inside(line: string, open: Container[]): string | null {
  if (line.includes('\t')) return null;
  let at = 0;
  for (const c of open) {
    if (c === null) return null;
    if (c === '>') {
      const m = /^ {0,3}> ?/.exec(line.slice(at));
      if (!m) return null;
      at += m[0].length;
    } else {
      if (line.length > at && !/^ *$/.test(line.slice(at, at + c))) return null;
      at += c;
    }
  }
  return line.slice(at);
}

function listForm(tokens: ListToken[], open: number, lines: string[], containers: Container[]): string {
  const list = tokens[open];
  const ordered = list.type === 'ordered_list_open';
  const items: ListToken[] = [];
  for (let j = open + 1; j < tokens.length && tokens[j].level > list.level; j++)
    if (tokens[j].type === 'list_item_open' && tokens[j].level === list.level + 1) items.push(tokens[j]);
  const lineOf = (item: ListToken) => (item.map ? inside(lines[item.map[0]] ?? '', containers) : null);
  const first = items[0];
  const loose = `?${first?.markup ?? ''}`;
  const m = first ? ITEM_MARKER.exec(lineOf(first) ?? '') : null;
  if (!m) return loose;
  const lineAt = items.map(lineOf);
  /** The form, when every item is written as the writer writes it: its numbers as `number` gives them, right-aligned. */
  const form = (number: (k: number) => string, mark: string): string | null => {
    const width = Math.max(...items.map((_, k) => number(k).length));
    const align = ordered ? width - m[3].length : 0;
    if (m[1].length < align) return null;
    const lead = m[1].slice(align);
    const after = ordered ? `${m[4]}${m[5]}` : `${m[2]}${m[5]}`;
    const fits = items.every((_, k) => {
      const written = ordered ? `${lead}${number(k).padStart(width)}${after}` : `${lead}${after}`;
      const line = lineAt[k];
      return line !== null && line.startsWith(written) && /^\S/.test(line.slice(written.length));
    });
    return fits ? `${mark}${lead}${after}` : null;
  };
  if (!ordered) return form(() => '', '') ?? loose;
  // Numbers counted from the first, or each item numbered as the first ("=").
  const start = Number(m[3]);
  return form((k) => String(start + k), '') ?? form(() => String(start), '=') ?? loose;
}

/** The forms of each kind of list: kept, or only its bullet or delimiter after a "?". */
const LIST_FORMS: Record<string, RegExp> = {
  bulletList: /^(?:\?[-*+]| *[-*+] +)$/,
  taskList: /^(?:\?[-*+]| *[-*+] +)$/,
  orderedList: /^(?:\?[.)]|=? *[.)] +)$/,
};

/** The form of `list` as the note wrote it, when it has one of its kind (a list made another kind has none). */
export function listFormOf(list: PmNode): string | null {
  const markup = list.attrs.markup as string | null | undefined;
  return markup && LIST_FORMS[list.type.name]?.test(markup) ? markup : null;
}
