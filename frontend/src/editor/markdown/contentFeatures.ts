// What a piece of note content says, in a form that can be compared between the reader's HTML
// and the editor's document: its words with the blanks between them, its links with their
// addresses, pictures, marks, task states, alignment, tables, and what the editor has no
// place for (comments, other HTML).

import type { Node as PmNode } from '@tiptap/pm/model';
import { listFormOf } from './keptForms';

export type DroppedKind =
  | 'text'
  | 'link'
  | 'image'
  | 'format'
  | 'task'
  | 'alignment'
  | 'table'
  | 'columnWidth'
  | 'comment'
  | 'html'
  | 'listForm';

export type Features = Record<DroppedKind, string>;

const words = (text: string) => text.replace(/\s+/g, ' ').trim();
/** An address as the browser would take it (written addresses are percent-encoded). */
function address(href: string): string {
  try {
    return encodeURI(decodeURI(href));
  } catch {
    return href;
  }
}
const bag = (items: string[]) => [...items].sort().join('\n');
const counts = (m: Map<string, number>) => bag([...m].map(([k, n]) => `${k}:${n}`));
const bump = (m: Map<string, number>, key: string, n = 1) => n && m.set(key, (m.get(key) ?? 0) + n);
const solid = (text: string) => text.replace(/\s+/g, '').length;

/** What a walk over a note's content gathered, as the features compared before a save. */
function features(g: {
  text: string;
  links: string[];
  images: string[];
  format: Map<string, number>;
  tasks: string[];
  alignment: number;
  tables: number;
  widths: number;
  comments: number;
  html: number;
  /** Lists whose marker as the note wrote it is not kept (see markListForms). */
  loose: number;
}): Features {
  return {
    text: words(g.text),
    link: bag(g.links),
    image: bag(g.images),
    format: counts(g.format),
    task: g.tasks.join(''),
    alignment: String(g.alignment),
    table: String(g.tables),
    columnWidth: String(g.widths),
    comment: String(g.comments),
    html: String(g.html),
    listForm: String(g.loose),
  };
}

const MARK_OF: Record<string, string> = {
  STRONG: 'bold',
  B: 'bold',
  EM: 'italic',
  I: 'italic',
  S: 'strike',
  DEL: 'strike',
  STRIKE: 'strike',
  U: 'underline',
  MARK: 'highlight',
  CODE: 'code',
};

const INLINE = new Set(['A', 'IMG', 'BR', 'SPAN', ...Object.keys(MARK_OF)]);
/** Elements the editor holds (as nodes, marks or a picture). */
const HELD = new Set([
  ...INLINE,
  'P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'BLOCKQUOTE', 'PRE', 'HR',
  'TABLE', 'THEAD', 'TBODY', 'TFOOT', 'TR', 'TH', 'TD', 'COLGROUP', 'COL', 'DIV',
]);
const HIDDEN = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT']);
const WIDTH_STYLE = /(^|;)\s*width\s*:/i;

function aligned(el: Element): boolean {
  return el.tagName === 'CENTER' || el.hasAttribute('align') || /text-align\s*:/i.test(el.getAttribute('style') ?? '');
}

/** The features of the reader's HTML under `root`. */
export function domFeatures(root: Element): Features {
  let text = '';
  const links: string[] = [];
  const images: string[] = [];
  const format = new Map<string, number>();
  const tasks: string[] = [];
  let alignment = 0;
  let tables = 0;
  let widths = 0;
  let comments = 0;
  let html = 0;
  const walk = (node: Node, marks: string[], inPre: boolean) => {
    if (node.nodeType === 8) {
      comments++;
      return;
    }
    if (node.nodeType === 3) {
      text += node.nodeValue ?? '';
      if (marks.length) {
        const n = solid(node.nodeValue ?? '');
        for (const m of marks) bump(format, m, n);
      }
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    const tag = el.tagName;
    if (HIDDEN.has(tag)) {
      html++;
      return;
    }
    const attributed = el.hasAttributes();
    // A div is a container the editor drops; with attributes it says more than that.
    if (!HELD.has(tag) || (attributed && (tag === 'DIV' || tag === 'SPAN'))) html++;
    if ((attributed || tag === 'CENTER') && aligned(el)) alignment++;
    if (tag === 'IMG') images.push(el.getAttribute('src') ?? '');
    if (tag === 'A') {
      const href = el.getAttribute('href');
      if (href === null) html++;
      else {
        // Links next to each other with one address are one link to the editor.
        const prev = el.previousSibling;
        if (!(prev instanceof Element && prev.tagName === 'A' && prev.getAttribute('href') === href)) links.push(address(href));
      }
    }
    if (tag === 'LI' && el.getAttribute('data-type') === 'taskItem') tasks.push(el.getAttribute('data-checked') === 'true' ? 'x' : ' ');
    if (tag === 'TABLE') {
      tables++;
      if ([...el.querySelectorAll('col, td, th')].some((c) => c.hasAttribute('colwidth') || c.hasAttribute('width') || WIDTH_STYLE.test(c.getAttribute('style') ?? '')))
        widths++;
    }
    if (tag === 'BR') text += '\n';
    const mark = MARK_OF[tag];
    const inner = mark && !(tag === 'CODE' && inPre) ? [...marks, mark] : marks;
    const block = !INLINE.has(tag);
    if (block) text += '\n';
    el.childNodes.forEach((child) => walk(child, inner, inPre || tag === 'PRE'));
    if (block) text += '\n';
  };
  root.childNodes.forEach((child) => walk(child, [], false));
  const loose = root.querySelectorAll('ul[data-markup^="?"], ol[data-markup^="?"]').length;
  return features({ text, links, images, format, tasks, alignment, tables, widths, comments, html, loose });
}

const PM_MARK = new Set(['bold', 'italic', 'strike', 'underline', 'highlight', 'code']);

/** The features of editor nodes (source blocks, which are kept as text, say nothing here). */
export function pmFeatures(nodes: readonly PmNode[]): Features {
  let text = '';
  const links: string[] = [];
  const images: string[] = [];
  const format = new Map<string, number>();
  const tasks: string[] = [];
  let alignment = 0;
  let tables = 0;
  let widths = 0;
  let loose = 0;
  const walk = (node: PmNode) => {
    const name = node.type.name;
    if (name === 'markdownSource') return;
    if (listFormOf(node)?.startsWith('?')) loose++;
    if (node.attrs.textAlign || node.attrs.align) alignment++;
    if (name === 'imageResize' || name === 'image') images.push((node.attrs.src as string | null) ?? '');
    if (name === 'taskItem') tasks.push(node.attrs.checked ? 'x' : ' ');
    if (name === 'table') {
      tables++;
      let wide = false;
      node.descendants((c) => {
        if (c.attrs.colwidth) wide = true;
        return !wide;
      });
      if (wide) widths++;
    }
    if (node.isTextblock) {
      text += '\n';
      let prevLink: string | null = null;
      node.forEach((child) => {
        if (child.type.name === 'hardBreak') text += '\n';
        const link = child.marks.find((m) => m.type.name === 'link');
        const href = link ? (link.attrs.href as string) : null;
        if (href !== null && href !== prevLink) links.push(address(href));
        prevLink = href;
        if (!child.isText) return;
        text += child.text;
        if (!child.marks.length || node.type.spec.code) return;
        const n = solid(child.text!);
        for (const m of child.marks) if (PM_MARK.has(m.type.name)) bump(format, m.type.name, n);
      });
      text += '\n';
      return;
    }
    node.forEach(walk);
  };
  nodes.forEach(walk);
  return features({ text, links, images, format, tasks, alignment, tables, widths, comments: 0, html: 0, loose });
}

/** The kinds in which `a` and `b` differ. */
export function differences(a: Features, b: Features): DroppedKind[] {
  return (Object.keys(a) as DroppedKind[]).filter((k) => a[k] !== b[k]);
}

export const sameFeatures = (a: Features, b: Features): boolean => differences(a, b).length === 0;
