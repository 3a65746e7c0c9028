// The inline content of a paragraph, heading or table cell as Markdown. Bold, italic and
// strikethrough use their Markdown marks wherever the reader would see them there; where it
// would not (a mark that ends in punctuation right before a letter, common with Chinese
// punctuation), the mark is written as its HTML element instead. What is written is read back
// by the reader and compared with the text and marks it came from; when they differ, all marks
// go as HTML, and if that still differs the caller writes the whole block as HTML.

import { getHTMLFromFragment } from '@tiptap/core';
import { Fragment, type Mark, type Node as PmNode, type Schema } from '@tiptap/pm/model';
import { bareBrackets, BLANKS_BREAK, CALLOUT_BREAK } from './keptForms';

interface Token {
  type: string;
  content: string;
  children: Token[] | null;
  attrGet(name: string): string | null;
}

export interface Linkify {
  pretest(text: string): boolean;
  match(text: string): { index: number; lastIndex: number }[] | null;
}

/** The reader, as far as the writer checks its work with it. */
export interface InlineReader {
  parseInline(src: string, env: object): Token[];
  /** The address the reader keeps for a link destination (it percent-encodes). */
  normalizeLink(url: string): string;
  linkify?: Linkify;
}

export interface InlineOptions {
  /** Headings and table cells hold one line: line breaks go as <br>. */
  htmlBreaks?: boolean;
}

// ---------------------------------------------------------------------------------------------
// Text

const ALNUM = /[\p{L}\p{N}]/u;

/**
 * Backslashes before what Markdown would take as marks: ` * \ ~ [ ] and _ (but not an _
 * between two letters or digits, where it cannot start emphasis).
 */
function escapeMarks(text: string): string {
  const bare = text.includes('[') ? bareBrackets(text) : null;
  return text.replace(/[`*\\~[\]_]/g, (m, i: number) =>
    (m === '_' && i > 0 && ALNUM.test(text[i - 1]) && ALNUM.test(text[i + 1] ?? '')) || bare?.has(i) ? m : `\\${m}`,
  );
}

/** At the start of a line: what would start a list, a heading or a heading underline. */
function escapeLineStart(text: string): string {
  return text
    .replace(/^([-*]|\+(?= |$))/, '\\$1')
    .replace(/^(#{1,6})(?= |$)/, '\\$1')
    .replace(/^(\d+)([.)])(?= |$)/, '$1\\$2')
    .replace(/^=+ *$/, (m) => `\\${m}`);
}

/**
 * Plain text with the Markdown escapes. The reader would turn web and mail addresses into
 * links: it takes "scheme://" anywhere, and addresses found in any run of text between
 * escapes and character references. A backslash before the colons and dots of each keeps
 * them text (and splits the run, which is then looked at again).
 */
function escapePlain(text: string, linkify: Linkify | undefined): string {
  let out = escapeMarks(text).replace(/([a-z][a-z0-9.+-]*):(?=\/\/)/gi, '$1\\:');
  if (!linkify) return out;
  for (let changed = true; changed; ) {
    changed = false;
    out = out.replace(/(\\.|[<>&])|[^\\<>&]+/g, (run, separator: string | undefined) => {
      if (separator || !linkify.pretest(run)) return run;
      const matches = linkify.match(run);
      if (!matches) return run;
      let escaped = '';
      let at = 0;
      for (const m of matches) {
        escaped += run.slice(at, m.index) + run.slice(m.index, m.lastIndex).replace(/[.:]/g, '\\$&');
        at = m.lastIndex;
      }
      escaped += run.slice(at);
      // An address without dots or colons cannot be broken up here; the check after writing
      // then sends the block to HTML.
      if (escaped !== run) changed = true;
      return escaped;
    });
  }
  return out;
}

/** "<" and ">" as character references, and an "&" that would start one as "&amp;". */
const escapeHtml = (text: string) =>
  text
    .replace(/&(?=#?[a-zA-Z0-9]+;)/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;');

/** A code span: a backtick fence longer than any run inside, padded when the code needs it. */
function codeSpan(code: string): string {
  const longest = Math.max(0, ...(code.match(/`+/g) ?? []).map((r) => r.length));
  const fence = '`'.repeat(longest + 1);
  const pad = /^[ `]|[ `]$/.test(code) && /[^ ]/.test(code) ? ' ' : '';
  return fence + pad + code + pad + fence;
}

// ---------------------------------------------------------------------------------------------
// Marks

const DELIMITER: Record<string, string> = { bold: '**', italic: '*', strike: '~~' };
const ELEMENT: Record<string, string> = { bold: 'strong', italic: 'em', strike: 's' };
// For marks over the same stretch: outermost first. Code holds nothing else.
const RANK: Record<string, number> = { link: 0, underline: 1, highlight: 2, bold: 3, italic: 4, strike: 5, code: 6 };

interface Span {
  mark: Mark;
  /** Inline children [from, to) of the block. */
  from: number;
  to: number;
  /** Written as its HTML element rather than its Markdown delimiter. */
  html: boolean;
}

/** Where each mark opens and closes, nested; a mark that lasts longer is opened outside. */
function spansOf(nodes: PmNode[]): Span[] {
  const spans: Span[] = [];
  const stack: Span[] = [];
  const end = (mark: Mark, i: number) => {
    let j = i;
    while (j < nodes.length && mark.isInSet(nodes[j].marks)) j++;
    return j;
  };
  for (let i = 0; i <= nodes.length; i++) {
    const wanted = i < nodes.length ? nodes[i].marks.filter((m) => m.type.name in RANK) : [];
    let keep = 0;
    while (keep < stack.length && stack[keep].mark.isInSet(wanted)) keep++;
    while (stack.length > keep) stack.pop()!.to = i;
    if (i === nodes.length) break;
    wanted
      .filter((m) => !stack.some((s) => s.mark.eq(m)))
      .map((mark) => ({ mark, to: end(mark, i) }))
      .sort((a, b) => {
        const code = Number(a.mark.type.name === 'code') - Number(b.mark.type.name === 'code');
        return code || b.to - a.to || RANK[a.mark.type.name] - RANK[b.mark.type.name];
      })
      .forEach(({ mark }) => {
        const span = { mark, from: i, to: -1, html: false };
        stack.push(span);
        spans.push(span);
      });
  }
  return spans;
}

// A function of the schema's mark specs alone, so one table per schema, not per note.
const tagCache = new WeakMap<Schema, Map<string, [string, string]>>();

/** The HTML element's opening and closing tags for `mark`. */
function htmlTags(mark: Mark): [string, string] {
  const name = ELEMENT[mark.type.name];
  if (name) return [`<${name}>`, `</${name}>`];
  const key = `${mark.type.name}${JSON.stringify(mark.attrs)}`;
  let byKey = tagCache.get(mark.type.schema);
  if (!byKey) tagCache.set(mark.type.schema, (byKey = new Map()));
  let tags = byKey.get(key);
  if (!tags) {
    const html = getHTMLFromFragment(Fragment.from(mark.type.schema.text(' ', [mark])), mark.type.schema);
    const m = /^(<.*?>) (<\/.*?>)$/.exec(html);
    tags = m ? [m[1], m[2]] : ['', ''];
    byKey.set(key, tags);
  }
  return tags;
}

const WHITESPACE = /[\s\u00a0\u3000]/u;
const PUNCTUATION = /[\p{P}\p{S}]/u;
type CharKind = 'space' | 'punct' | 'other';
const kindOf = (ch: string | undefined): CharKind =>
  ch === undefined || WHITESPACE.test(ch) ? 'space' : PUNCTUATION.test(ch) ? 'punct' : 'other';

/** The reader's rule for a delimiter run between the characters `before` and `after`. */
function flanking(before: CharKind, after: CharKind) {
  const left = after !== 'space' && (after !== 'punct' || before !== 'other');
  const right = before !== 'space' && (before !== 'punct' || after !== 'other');
  return { canOpen: left, canClose: right };
}

/**
 * Chooses HTML for each delimiter mark that the reader would not take as a mark where it
 * stands: judged by the text characters around its opening and closing delimiters (any other
 * mark's delimiter or tag next to it counts as punctuation).
 */
function chooseForms(nodes: PmNode[], spans: Span[]): void {
  const firstChar = (i: number) => (nodes[i]?.isText ? nodes[i].text![0] : nodes[i] ? '\n' : undefined);
  const lastChar = (i: number) => (nodes[i]?.isText ? nodes[i].text!.at(-1) : nodes[i] ? '\n' : undefined);
  spans.forEach((span, index) => {
    if (!(span.mark.type.name in DELIMITER)) return;
    // Another mark's delimiter, tag or bracket next to this one counts as punctuation; which
    // side it is on follows from the nesting (a span opened later lies inside).
    const others = spans.filter((s) => s !== span);
    const inside = (s: Span) => spans.indexOf(s) > index;
    const atOpen = others.some((s) => s.to === span.from || (s.from === span.from && !inside(s)));
    const inOpen = others.some((s) => s.from === span.from && inside(s));
    const inClose = others.some((s) => s.to === span.to && inside(s));
    const atClose = others.some((s) => s.from === span.to || (s.to === span.to && !inside(s)));
    const outBefore = atOpen ? 'punct' : kindOf(lastChar(span.from - 1));
    const inStart = inOpen ? 'punct' : kindOf(firstChar(span.from));
    const inEnd = inClose ? 'punct' : kindOf(lastChar(span.to - 1));
    const outAfter = atClose ? 'punct' : kindOf(firstChar(span.to));
    span.html = !flanking(outBefore, inStart).canOpen || !flanking(inEnd, outAfter).canClose;
  });
}

// ---------------------------------------------------------------------------------------------
// Writing

function isPlainUrl(span: Span, nodes: PmNode[], spans: Span[], reader: InlineReader): boolean {
  const href = span.mark.attrs.href as string;
  if (span.mark.attrs.title || span.to - span.from !== 1 || reader.normalizeLink(href) !== href) return false;
  const node = nodes[span.from];
  if (!node.isText || node.text !== href || !/^[a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^\s<>]*$/.test(href)) return false;
  // Nothing may open inside it.
  return !spans.some((s) => s !== span && s.from === span.from && spans.indexOf(s) > spans.indexOf(span));
}

function linkClose(mark: Mark, reader: InlineReader): string {
  const href = reader.normalizeLink(mark.attrs.href as string).replace(/[()"\\]/g, '\\$&');
  const title = mark.attrs.title as string | null;
  return `](${href}${title ? ` "${title.replace(/["\\]/g, '\\$&')}"` : ''})`;
}

/** How one attempt writes: every mark as HTML; line breaks with the blanks they were read with. */
interface Forms {
  allHtml: boolean;
  blanks: boolean;
}

function render(nodes: PmNode[], spans: Span[], reader: InlineReader, options: InlineOptions, { allHtml, blanks }: Forms): string {
  let out = '';
  let lineStart = true;
  const open: Span[] = [];
  const skip = new Set<number>();
  const write = (s: string) => {
    out += s;
    if (s) lineStart = false;
  };
  const openSpan = (span: Span) => {
    const name = span.mark.type.name;
    if (name === 'link') {
      if (isPlainUrl(span, nodes, spans, reader)) {
        write(`<${span.mark.attrs.href as string}>`);
        skip.add(span.from);
        return;
      }
      // "![" would make an image of the link.
      if (out.endsWith('!')) out = `${out.slice(0, -1)}\\!`;
      write('[');
    } else if (name === 'code') {
      // Written with its text below.
    } else if (name in DELIMITER && !(allHtml || span.html)) write(DELIMITER[name]);
    else write(htmlTags(span.mark)[0]);
  };
  const closeSpan = (span: Span) => {
    const name = span.mark.type.name;
    if (name === 'link') write(isPlainUrl(span, nodes, spans, reader) ? '' : linkClose(span.mark, reader));
    else if (name === 'code') {
      // Written with its text.
    } else if (name in DELIMITER && !(allHtml || span.html)) write(DELIMITER[name]);
    else write(htmlTags(span.mark)[1]);
  };
  for (let i = 0; i <= nodes.length; i++) {
    for (let k = open.length - 1; k >= 0; k--) {
      if (open[k].to === i) {
        closeSpan(open[k]);
        open.splice(k, 1);
      }
    }
    if (i === nodes.length) break;
    for (const span of spans) {
      if (span.from === i) {
        openSpan(span);
        open.push(span);
      }
    }
    const node = nodes[i];
    if (skip.has(i)) continue;
    if (node.type.name === 'hardBreak') {
      const markup = (node.attrs.markup as string | null) ?? '';
      const html = options.htmlBreaks || markup.startsWith('<');
      // Blanks right after a blank or a line start would be taken with it (or end the paragraph).
      if (html) out += markup.startsWith('<') ? markup : '<br>';
      else if (markup === CALLOUT_BREAK) out += markup;
      else out += blanks && BLANKS_BREAK.test(markup) && /\S$/.test(out) ? `${markup}\n` : '\\\n';
      lineStart = !html;
      continue;
    }
    if (!node.isText) continue;
    if (node.marks.some((m) => m.type.name === 'code')) {
      write(codeSpan(node.text!));
      continue;
    }
    const linked = node.marks.some((m) => m.type.name === 'link');
    let text = linked ? escapeMarks(node.text!) : escapePlain(node.text!, reader.linkify);
    if (lineStart) text = escapeLineStart(text);
    write(escapeHtml(text));
  }
  return out;
}

/** The text of `nodes` with the marks of each character, as strings to compare. */
function intended(nodes: PmNode[], reader: InlineReader): { text: string; marks: string[] } {
  let text = '';
  const marks: string[] = [];
  for (const node of nodes) {
    // A callout's line end reads as a soft one here, outside its quote.
    const chars = node.isText ? node.text! : node.type.name !== 'hardBreak' ? '' : node.attrs.markup === CALLOUT_BREAK ? ' ' : '\n';
    const key = markKey(
      node.marks.map((m) => (m.type.name === 'link' ? `link:${reader.normalizeLink(m.attrs.href as string)}` : m.type.name)),
    );
    for (const ch of chars) {
      text += ch;
      marks.push(ch === '\n' ? '' : key);
    }
  }
  return { text, marks };
}

const markKey = (names: string[]) => [...new Set(names)].sort().join(',');

const HTML_MARK: Record<string, string> = {
  u: 'underline',
  mark: 'highlight',
  strong: 'bold',
  b: 'bold',
  em: 'italic',
  i: 'italic',
  s: 'strike',
  del: 'strike',
  strike: 'strike',
};

/** What the reader makes of `src`: its text and the marks of each character, or null. */
function readBack(src: string, reader: InlineReader): { text: string; marks: string[] } | null {
  const tokens = reader.parseInline(src, {})[0]?.children ?? [];
  const active: string[] = [];
  let text = '';
  const marks: string[] = [];
  const add = (chars: string, extra: string[] = []) => {
    const key = markKey([...active, ...extra]);
    for (const ch of chars) {
      text += ch;
      marks.push(ch === '\n' ? '' : key);
    }
  };
  const toggle = (name: string, on: boolean) => {
    if (on) active.push(name);
    else {
      const at = active.lastIndexOf(name);
      if (at < 0) return false;
      active.splice(at, 1);
    }
    return true;
  };
  for (const t of tokens) {
    switch (t.type) {
      case 'text':
      case 'text_special':
        add(t.content);
        break;
      case 'code_inline':
        add(t.content, ['code']);
        break;
      case 'hardbreak':
        add('\n');
        break;
      case 'softbreak':
        add(' ');
        break;
      case 'strong_open':
      case 'em_open':
      case 's_open':
        toggle({ strong_open: 'bold', em_open: 'italic', s_open: 'strike' }[t.type]!, true);
        break;
      case 'strong_close':
      case 'em_close':
      case 's_close':
        if (!toggle({ strong_close: 'bold', em_close: 'italic', s_close: 'strike' }[t.type]!, false)) return null;
        break;
      case 'link_open':
        toggle(`link:${t.attrGet('href') ?? ''}`, true);
        break;
      case 'link_close': {
        const at = active.findLastIndex((n) => n.startsWith('link:'));
        if (at < 0) return null;
        active.splice(at, 1);
        break;
      }
      case 'html_inline': {
        if (/^<br\s*\/?>$/i.test(t.content)) {
          add('\n');
          break;
        }
        const m = /^<(\/?)([a-z]+)[\s>]/i.exec(t.content);
        const name = m && HTML_MARK[m[2].toLowerCase()];
        if (!name || !toggle(name, !m[1])) return null;
        break;
      }
      default:
        return null;
    }
  }
  return active.length ? null : { text, marks };
}

function same(a: { text: string; marks: string[] }, b: { text: string; marks: string[] } | null): boolean {
  return !!b && a.text === b.text && a.marks.every((m, i) => m === b.marks[i]);
}

/** A text block's inline Markdown, and whether it reads back as the block. */
export interface InlineMarkdown {
  markdown: string;
  exact: boolean;
}

/**
 * The inline content of `block` as Markdown, checked against the reader: `exact` is false
 * when no form reads back the same (the caller then writes HTML where it can).
 */
export function writeInline(block: PmNode, reader: InlineReader, options: InlineOptions = {}): InlineMarkdown {
  const nodes: PmNode[] = [];
  block.forEach((n) => nodes.push(n));
  if (!nodes.length) return { markdown: '', exact: true };
  const spans = spansOf(nodes);
  chooseForms(nodes, spans);
  const want = intended(nodes, reader);
  // Breaks read as blanks go back as blanks where that reads back the same, else as backslashes.
  const blanks = nodes.some((n) => n.type.name === 'hardBreak' && BLANKS_BREAK.test((n.attrs.markup as string | null) ?? ''));
  let markdown = '';
  for (const allHtml of [false, true]) {
    for (const keep of blanks ? [true, false] : [false]) {
      markdown = render(nodes, spans, reader, options, { allHtml, blanks: keep });
      if (same(want, readBack(markdown, reader))) return { markdown, exact: true };
    }
  }
  return { markdown, exact: false };
}
