// The reader's tokens made into the editor's nodes directly, for the common blocks. The usual
// way goes through HTML: the tokens are written as HTML, the browser parses it, and the
// schema's parse rules read the result, which for a long note is most of the time it takes to
// open. Here each block of the kinds below is built as those rules would build it: the node
// and mark attributes come from the rules themselves (run once on a small element of the same
// form), and text is collapsed as the rules collapse it. A block with anything else in it
// (HTML, a picture inside text or a link, classes, an empty list item, task items mixed with
// others...) is left to the HTML way.

import { Fragment, Mark, type Node as PmNode, type Schema } from '@tiptap/pm/model';
import { cellSegments, headingSegments, lineSegments, notePieces, type Segment, type TextRun } from './sourceRuns';
import type { RunKind } from './splice';

/** A line break written as HTML. */
const BR = /^<br\s*\/?>$/i;

/** A markdown-it token, as far as it is read here. */
export interface ReaderToken {
  type: string;
  tag: string;
  attrs: [string, string][] | null;
  content: string;
  info: string;
  hidden: boolean;
  markup: string;
  map: [number, number] | null;
  children: ReaderToken[] | null;
  meta: { lwRuns?: TextRun[]; lwSrc?: string; lwStart?: number } | null;
}

/** A stretch of a text block's text and where it stands in the note (-1: nowhere as it is). */
export interface DocRun {
  /** Offset in the text block's content, and length. */
  at: number;
  length: number;
  source: number;
  /** Plain text, a code span's text or a code block's line (the rules of Markdown differ). */
  kind: RunKind;
}

/** The runs of one text block, in the order of the document; `end` is where its source ends. */
export interface TextblockRuns {
  runs: DocRun[];
  end: number;
}

/** The note's lines, for placing the text the reader reads. */
export interface NoteLines {
  line(n: number): { text: string; start: number } | null;
  /** Filled with the runs of each text block read, in order. */
  textblocks: TextblockRuns[];
}

/** What a parse rule would give an element: its node or mark type and attributes. */
interface Found {
  node?: string;
  mark?: string;
  attrs?: unknown;
  ignore?: boolean;
  skip?: unknown;
  closeParent?: boolean;
  contentElement?: unknown;
  getContent?: unknown;
}

/** Thrown where a block is not one of the known forms. */
const OTHER = Symbol('other form');

const WHITE = /[ \t\r\n\u000c]+/g;
const LEADING_WHITE = /^[ \t\r\n\u000c]/;
const TRAILING_WHITE = /[ \t\r\n\u000c]+$/;

/** The check box the task-list reader puts before an item's text, checked or not. */
const CHECK_BOX = /^<input class="task-list-item-checkbox"( checked="")?(?: disabled="" )?type="checkbox">$/;

/** The element and the mark of each opening token of a mark. */
const MARKS: Record<string, [string, string]> = { strong_open: ['strong', 'bold'], em_open: ['em', 'italic'], s_open: ['s', 'strike'] };

/** What a fence's info string holds after its language (` title="a.js"`), as written. */
export const infoAfterLanguage = (info: string): string => info.trim().replace(/^\S*/, '');

/** A thematic break as its line writes it (`***`, `- - -`), or null when the line is not known. */
export function ruleMarkup(t: ReaderToken, lines: NoteLines): string | null {
  const line = t.map ? lines.line(t.map[0]) : null;
  const found = line ? /([-*_])(?:[ \t]*\1){2,}[ \t]*$/.exec(line.text) : null;
  return found && found[1] === t.markup[0] ? found[0].trimEnd() : null;
}

/**
 * The stretches of a token's text `content` that stand as they are in `value`, the text the
 * document holds for it (blanks collapsed, a leading one perhaps dropped, as the DOM parser
 * does): each as its range in `content` and its start in `value`. A run of blanks that became
 * one is in none, so an edit there rewrites the block and an edit beside it does not. Null
 * when `value` is not `content` collapsed.
 */
function sameStretches(content: string, value: string): { from: number; to: number; value: number }[] | null {
  if (value === content) return [{ from: 0, to: content.length, value: 0 }];
  const collapsed = content.replace(WHITE, ' ');
  const dropped = collapsed.length - value.length;
  if ((dropped !== 0 && dropped !== 1) || collapsed.slice(dropped) !== value) return null;
  const out: { from: number; to: number; value: number }[] = [];
  const add = (from: number, to: number, at: number) => {
    const last = out[out.length - 1];
    if (last && last.to === from && last.value + (last.to - last.from) === at) last.to = to;
    else out.push({ from, to, value: at });
  };
  let c = 0;
  let v = -dropped;
  for (const m of content.matchAll(WHITE)) {
    if (m.index > c) add(c, m.index, v);
    v += m.index - c;
    if (m[0] === ' ' && v >= 0) add(m.index, m.index + 1, v);
    v += 1;
    c = m.index + m[0].length;
  }
  if (c < content.length) add(c, content.length, v);
  return out;
}

/** A picture's text alternative as markdown-it writes it: the text of its description, marks left out. */
function asText(tokens: ReaderToken[]): string {
  let text = '';
  for (const t of tokens) {
    if (t.type === 'text' || t.type === 'html_inline' || t.type === 'html_block') text += t.content;
    else if (t.type === 'image') text += asText(t.children ?? []);
    else if (t.type === 'softbreak' || t.type === 'hardbreak') text += '\n';
  }
  return text;
}

export type TokenReader = (tokens: ReaderToken[], lines?: NoteLines) => PmNode[] | null;

/**
 * A reader of top-level blocks for `schema`. `find` gives the rule the DOM parser would take for
 * an element; `unescape` is the reader's own unescaping of a code block's info string.
 */
export function tokenReader(
  schema: Schema,
  find: (dom: HTMLElement) => Found | undefined,
  unescape: (text: string) => string,
): TokenReader {
  const found = new Map<string, { attrs: Record<string, unknown> | null } | null>();

  /** The rule's result for the element `make` builds, if it is the expected `name`. */
  function rule(key: string, name: string, make: () => HTMLElement) {
    let r = found.get(key);
    if (r === undefined) {
      const f = find(make());
      // An empty cell's rule fills it with the paragraph the cell would get anyway; a task
      // item's content is a div inside it, where there is one, and here there is none (no HTML).
      const fills = name === 'tableCell' || name === 'tableHeader';
      const inner = name === 'taskItem';
      r =
        f && !f.ignore && !f.skip && !f.closeParent && (inner || !f.contentElement) && (fills || !f.getContent) && (f.node ?? f.mark) === name
          ? { attrs: (f.attrs as Record<string, unknown> | undefined) ?? null }
          : null;
      found.set(key, r);
    }
    if (!r) throw OTHER;
    return r;
  }

  const element = (tag: string, attrs: [string, string][] | null = null, ...children: (Node | string)[]) => {
    const el = document.createElement(tag);
    for (const [k, v] of attrs ?? []) el.setAttribute(k, v);
    el.append(...children);
    return el;
  };
  const attrsKey = (attrs: [string, string][] | null) => (attrs ? JSON.stringify(attrs) : '');

  function nodeOf(key: string, name: string, make: () => HTMLElement, content: PmNode[] | null): PmNode {
    const r = rule(key, name, make);
    const type = schema.nodes[name];
    const fragment = content ? Fragment.from(content) : Fragment.empty;
    if (!type.validContent(fragment)) throw OTHER;
    return type.create(r.attrs, fragment);
  }

  const markCache = new Map<string, Mark>();
  function markOf(key: string, name: string, make: () => HTMLElement): Mark {
    let mark = markCache.get(key);
    if (!mark) markCache.set(key, (mark = schema.marks[name].create(rule(key, name, make).attrs)));
    return mark;
  }

  /** Only the attributes in `allowed`, or none. */
  function plain(t: ReaderToken, allowed: string[] = []): void {
    if (t.attrs && t.attrs.some(([k]) => !allowed.includes(k))) throw OTHER;
  }

  /**
   * The inline tokens `children` as the nodes of one text block, white space collapsed as the
   * DOM parser does for text outside code blocks.
   */
  function inline(children: ReaderToken[], segments: Segment[] | null = null): PmNode[] {
    const nodes: PmNode[] = [];
    // Text so far, and the runs of it that stand in the note as they are.
    let size = 0;
    const runs: DocRun[] = [];
    const place = (t: ReaderToken, value: string, textRuns: TextRun[] | undefined, kind: RunKind) => {
      const stretches = segments && textRuns && value ? sameStretches(t.content, value) : null;
      if (!stretches) return;
      let at = 0;
      for (const r of textRuns!) {
        if (r.verbatim)
          for (const s of stretches) {
            const from = Math.max(at, s.from);
            const to = Math.min(at + r.length, s.to);
            if (from >= to) continue;
            // A run across an escaped pipe of a table cell stands in the note in two pieces.
            const pieces = notePieces(segments!, r.from + from - at, r.from + to - at);
            for (const p of pieces ?? []) if (p.length) runs.push({ at: size + s.value + from - s.from + p.at, length: p.length, source: p.source, kind });
          }
        at += r.length;
      }
    };
    let marks: readonly Mark[] = Mark.none;
    const outer: (readonly Mark[])[] = [];
    // The last thing in the current element was a line break (a text right after one loses
    // its leading blank).
    let afterBreak = false;
    const text = (value: string, withMarks: readonly Mark[]) => {
      if (!value) return;
      value = value.replace(WHITE, ' ');
      if (LEADING_WHITE.test(value)) {
        const before = nodes[nodes.length - 1];
        if (!before || afterBreak || (before.isText && LEADING_WHITE.test(before.text!.slice(-1)))) value = value.slice(1);
      }
      afterBreak = false;
      if (value) {
        nodes.push(schema.text(value, withMarks));
        size += value.length;
      }
      return value;
    };
    for (const t of children) {
      switch (t.type) {
        case 'text': {
          plain(t);
          const start = size;
          const value = text(t.content, marks);
          size = start;
          place(t, value ?? '', t.meta?.lwRuns, 'text');
          size = start + (value?.length ?? 0);
          break;
        }
        case 'softbreak':
          text(' ', marks);
          break;
        case 'hardbreak':
        case 'html_inline': {
          // A line break as written: a callout's line end, blanks, <br>; a backslash is the default.
          const markup = t.type === 'html_inline' ? t.content : t.markup || null;
          if (t.type === 'html_inline' && !BR.test(t.content)) throw OTHER;
          const make = () => element('br', markup ? [['data-markup', markup]] : null);
          nodes.push(nodeOf(`br ${markup ?? ''}`, 'hardBreak', make, null).mark(marks));
          size += 1;
          afterBreak = true;
          break;
        }
        case 'code_inline': {
          plain(t);
          afterBreak = false;
          const start = size;
          const value = text(t.content, markOf('code', 'code', () => element('code')).addToSet(marks));
          size = start;
          // The code as written between its fences (one blank each side taken away when both have one).
          const src = t.meta?.lwSrc;
          const open = t.meta?.lwStart ?? -1;
          if (src !== undefined && open >= 0 && src.startsWith(t.markup, open)) {
            let from = open + t.markup.length;
            if (src[from] === ' ' && !src.startsWith(t.content, from)) from++;
            if (src.startsWith(t.content, from) && src.startsWith(t.markup, from + t.content.length))
              place(t, value ?? '', [{ from, to: from + t.content.length, length: t.content.length, verbatim: true }], 'span');
          }
          size = start + (value?.length ?? 0);
          break;
        }
        case 'strong_open':
        case 'em_open':
        case 's_open': {
          plain(t);
          const [tag, name] = MARKS[t.type];
          if (t.tag !== tag) throw OTHER;
          outer.push(marks);
          marks = markOf(tag, name, () => element(tag)).addToSet(marks);
          afterBreak = false;
          break;
        }
        case 'link_open': {
          plain(t, ['href', 'title']);
          outer.push(marks);
          marks = markOf(`a${attrsKey(t.attrs)}`, 'link', () => element('a', t.attrs)).addToSet(marks);
          afterBreak = false;
          break;
        }
        case 'strong_close':
        case 'em_close':
        case 's_close':
        case 'link_close': {
          const was = outer.pop();
          if (!was) throw OTHER;
          // A link that holds no text would be lost.
          if (t.type === 'link_close' && !nodes.some((n) => n.marks.some((m) => m.type.name === 'link' && !m.isInSet(was))))
            throw OTHER;
          marks = was;
          afterBreak = false;
          break;
        }
        default:
          throw OTHER;
      }
    }
    if (outer.length) throw OTHER;
    const last = nodes[nodes.length - 1];
    const trailing = last?.isText ? TRAILING_WHITE.exec(last.text!) : null;
    if (trailing) {
      if (trailing[0].length === last.text!.length) nodes.pop();
      else nodes[nodes.length - 1] = (last as PmNode & { withText(t: string): PmNode }).withText(last.text!.slice(0, -trailing[0].length));
      size -= trailing[0].length;
    }
    if (collect) {
      const kept = runs.filter((r) => r.at + r.length <= size);
      const end = segments?.length ? segments[segments.length - 1].source + segments[segments.length - 1].length : -1;
      collect.textblocks.push({ runs: kept, end });
    }
    return nodes;
  }

  /** Where the text of the code block `t` stands: each of its lines. */
  function codeRuns(t: ReaderToken, code: string): void {
    if (!collect) return;
    const lines = collect;
    const segments = t.map ? lineSegments(code, t.map[0] + (t.type === 'fence' ? 1 : 0), (n) => lines.line(n), false) : null;
    const runs: DocRun[] = [];
    if (segments) for (const s of segments) if (s.length) runs.push({ at: s.at, length: s.length, source: s.source, kind: 'block' });
    lines.textblocks.push({ runs, end: -1 });
  }

  /** The segments of an inline token in the note, when it can be placed. */
  function segmentsOf(t: ReaderToken, kind: 'paragraph' | 'heading'): Segment[] | null {
    const src = t.meta?.lwSrc;
    if (!collect || !t.map || src === undefined) return null;
    if (kind === 'heading') {
      const l = collect.line(t.map[0]);
      return l ? headingSegments(src, l) : null;
    }
    return lineSegments(src, t.map[0], (n) => collect!.line(n), true);
  }

  /** The text of task items, whose first child is the item's check box. */
  const afterCheckBox = new WeakSet<ReaderToken>();

  /** Reads blocks from `tokens[i]` up to the close token `until` (or the end); returns them and where it stopped. */
  function blocks(tokens: ReaderToken[], i: number, until: string | null): [PmNode[], number] {
    const out: PmNode[] = [];
    while (i < tokens.length && tokens[i].type !== until) {
      const t = tokens[i];
      switch (t.type) {
        case 'paragraph_open': {
          plain(t);
          const body = tokens[i + 1];
          if (body?.type !== 'inline' || tokens[i + 2]?.type !== 'paragraph_close') throw OTHER;
          // A picture on its own is a block of its own (the schema's pictures are blocks).
          const only = body.children?.length === 1 ? body.children[0] : null;
          if (only?.type === 'image' && !t.hidden) {
            out.push(picture(only));
            i += 3;
            break;
          }
          // The check box is the item's, not the text's.
          const content = inline((body.children ?? []).slice(afterCheckBox.has(body) ? 1 : 0), segmentsOf(body, 'paragraph'));
          // A paragraph without its element (in a tight list) is the one the parser makes around the text.
          out.push(t.hidden ? schema.nodes.paragraph.create(null, content) : nodeOf('p', 'paragraph', () => element('p'), content));
          i += 3;
          break;
        }
        case 'heading_open': {
          plain(t);
          const body = tokens[i + 1];
          if (!/^h[1-6]$/.test(t.tag) || body?.type !== 'inline' || tokens[i + 2]?.type !== 'heading_close') throw OTHER;
          // A heading underlined on the next line reads like a paragraph.
          const setext = t.markup === '=' || t.markup === '-';
          out.push(nodeOf(t.tag, 'heading', () => element(t.tag), inline(body.children ?? [], segmentsOf(body, setext ? 'paragraph' : 'heading'))));
          i += 3;
          break;
        }
        case 'blockquote_open': {
          plain(t);
          const [content, end] = blocks(tokens, i + 1, 'blockquote_close');
          out.push(nodeOf('blockquote', 'blockquote', () => element('blockquote'), content));
          i = end + 1;
          break;
        }
        case 'bullet_list_open':
        case 'ordered_list_open': {
          // A bullet list of task items only: each item's check box comes first in its text.
          const tasks = t.tag === 'ul' && t.attrs?.some(([k, v]) => k === 'class' && v === 'contains-task-list');
          plain(t, tasks ? ['class', 'data-tight', 'data-markup'] : ['data-tight', 'start', 'data-markup']);
          const close = t.type.replace('_open', '_close');
          const items: PmNode[] = [];
          i++;
          while (tokens[i]?.type === 'list_item_open') {
            const item = tokens[i];
            let checked: string | null = null;
            if (tasks) {
              plain(item, ['class']);
              const box = tokens[i + 2]?.children?.[0];
              if (item.attrs?.[0]?.[1] !== 'task-list-item' || tokens[i + 1]?.type !== 'paragraph_open' || box?.type !== 'html_inline')
                throw OTHER;
              const form = CHECK_BOX.exec(box.content);
              if (!form) throw OTHER;
              checked = String(Boolean(form[1]));
              afterCheckBox.add(tokens[i + 2]);
            } else plain(item);
            const [content, end] = blocks(tokens, i + 1, 'list_item_close');
            items.push(
              checked === null
                ? nodeOf('li', 'listItem', () => element('li'), content)
                : nodeOf(`task ${checked}`, 'taskItem', () => element('li', [['class', 'task-list-item'], ['data-type', 'taskItem'], ['data-checked', checked]]), content),
            );
            i = end + 1;
          }
          if (tokens[i]?.type !== close) throw OTHER;
          // A loose list holds paragraphs, which its rule looks for.
          const tight = t.attrs?.find(([k]) => k === 'data-tight')?.[1];
          if (tight !== 'true' && tight !== 'false') throw OTHER;
          const name = tasks ? 'taskList' : t.tag === 'ul' ? 'bulletList' : 'orderedList';
          const attrs: [string, string][] = tasks ? [...t.attrs!, ['data-type', 'taskList']] : (t.attrs ?? []);
          out.push(nodeOf(`${t.tag}${attrsKey(attrs)}`, name, () => element(t.tag, attrs, ...(tight === 'true' ? [] : [element('p')])), items));
          i++;
          break;
        }
        case 'fence':
        case 'code_block': {
          plain(t);
          const info = t.type === 'fence' && t.info ? unescape(t.info).trim() : '';
          const lang = info ? info.split(/(\s+)/g)[0] : '';
          const rest = t.type === 'fence' ? infoAfterLanguage(t.info) : '';
          const code = t.content.endsWith('\n') ? t.content.slice(0, -1) : t.content;
          codeRuns(t, code);
          const make = () => element('pre', rest ? [['data-info', rest]] : null, element('code', lang ? [['class', `language-${lang}`]] : null));
          out.push(nodeOf(`pre ${lang} ${rest}`, 'codeBlock', make, code ? [schema.text(code)] : null));
          i++;
          break;
        }
        case 'hr': {
          plain(t);
          const markup = collect ? ruleMarkup(t, collect) : null;
          const make = () => element('hr', markup ? [['data-markup', markup]] : null);
          out.push(nodeOf(`hr ${markup ?? ''}`, 'horizontalRule', make, null));
          i++;
          break;
        }
        case 'table_open': {
          plain(t);
          const rows: PmNode[] = [];
          i++;
          for (;;) {
            const s = tokens[i]?.type;
            if (s === 'thead_open' || s === 'tbody_open' || s === 'thead_close' || s === 'tbody_close') {
              plain(tokens[i]);
              i++;
            } else if (s === 'tr_open') {
              plain(tokens[i]);
              const cells: PmNode[] = [];
              let cellIndex = 0;
              const count = rowCells(tokens, i);
              const rowLine = tokens[i].map?.[0];
              i++;
              while (tokens[i]?.type === 'th_open' || tokens[i]?.type === 'td_open') {
                const cell = tokens[i];
                plain(cell, ['style']);
                const body = tokens[i + 1];
                if (body?.type !== 'inline' || tokens[i + 2]?.type !== `${cell.tag}_close`) throw OTHER;
                const src = body.meta?.lwSrc;
                const line = collect && rowLine !== undefined ? collect.line(rowLine) : null;
                const content = inline(body.children ?? [], line && src !== undefined ? cellSegments(src, cellIndex, count, line) : null);
                cellIndex++;
                // An empty cell (no element, only blanks) has a rule of its own.
                const filled = (body.children ?? []).some((c) => c.type !== 'text' && c.type !== 'softbreak' ? true : /[^ \t\r\n\f]/.test(c.content));
                const name = cell.tag === 'th' ? 'tableHeader' : 'tableCell';
                const make = () => element(cell.tag, cell.attrs, ...(filled ? ['x'] : []));
                cells.push(nodeOf(`${cell.tag}${attrsKey(cell.attrs)}${filled}`, name, make, [schema.nodes.paragraph.create(null, content)]));
                i += 3;
              }
              if (tokens[i]?.type !== 'tr_close') throw OTHER;
              rows.push(nodeOf('tr', 'tableRow', () => element('tr'), cells));
              i++;
            } else if (s === 'table_close') {
              break;
            } else throw OTHER;
          }
          out.push(nodeOf('table', 'table', () => element('table'), rows));
          i++;
          break;
        }
        default:
          throw OTHER;
      }
    }
    if (until && tokens[i]?.type !== until) throw OTHER;
    return [out, i];
  }

  /**
   * The picture `t` as the DOM parser reads markdown-it's <img> for it. Not cached: its source
   * is often a whole data address, and the rule is one small element's.
   */
  function picture(t: ReaderToken): PmNode {
    const attrs = (t.attrs ?? []).map(([k, v]): [string, string] => [k, k === 'alt' ? asText(t.children ?? []) : v]);
    if (attrs.some(([k]) => k !== 'src' && k !== 'alt' && k !== 'title')) throw OTHER;
    const f = find(element('img', attrs));
    const type = f?.node ? schema.nodes[f.node] : undefined;
    if (!f || !type?.isBlock || !type.isAtom || f.ignore || f.skip || f.closeParent || f.contentElement || f.getContent) throw OTHER;
    return type.create((f.attrs as Record<string, unknown> | undefined) ?? null);
  }

  /** How many cells the row starting at `tokens[from]` has. */
  function rowCells(tokens: ReaderToken[], from: number): number {
    let n = 0;
    for (let k = from; k < tokens.length && tokens[k].type !== 'tr_close'; k++) if (tokens[k].type === 'th_open' || tokens[k].type === 'td_open') n++;
    return n;
  }

  let collect: NoteLines | undefined;
  return (tokens, lines) => {
    collect = lines;
    const before = lines?.textblocks.length ?? 0;
    try {
      const [nodes, end] = blocks(tokens, 0, null);
      if (end === tokens.length && nodes.length) return nodes;
      if (lines) lines.textblocks.length = before;
      return null;
    } catch (e) {
      // Whatever this reader cannot build, the HTML way reads as it always has.
      if (e !== OTHER) console.warn('token reader:', e);
      if (lines) lines.textblocks.length = before;
      return null;
    } finally {
      collect = undefined;
    }
  };
}
