// The writing assistant's answer read once into the editor's nodes, for the panel to show and for
// "替换" to insert: the same content in both places. An answer is inline Markdown; one that holds
// HTML elements is read as the app's own HTML, into rich text. An image becomes its description
// and a link goes only to the web or mail, so nothing in an answer turns into live content or
// loads from elsewhere.

import type { JSONContent } from '@tiptap/core';
import type { Schema } from '@tiptap/pm/model';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { htmlBody, readHtml } from './htmlContent';

export interface AnswerRun {
  /** "\n" alone is a line break. */
  text: string;
  bold?: boolean;
  italic?: boolean;
  code?: boolean;
  /** Only web and mail addresses; a link to anything else is its text alone. */
  href?: string;
}
export type AnswerParagraph = AnswerRun[];

// Inline Markdown only: lines that would start a heading, list, quote or code block stay text.
const BLOCK_SYNTAX = [
  'blockQuote',
  'codeFenced',
  'codeIndented',
  'definition',
  'headingAtx',
  'list',
  'setextUnderline',
  'thematicBreak',
];
const INLINE_ONLY = { disable: { null: [...BLOCK_SYNTAX, 'htmlFlow', 'htmlText'] } };
const INLINE_AND_HTML = { disable: { null: BLOCK_SYNTAX } };

const LINKABLE = /^(https?:|mailto:)/i;

type Marks = Omit<AnswerRun, 'text'>;
type MdNode = ReturnType<typeof fromMarkdown>['children'][number] | { type: string; [k: string]: unknown };

function inline(node: MdNode, marks: Marks, out: AnswerRun[]) {
  const n = node as { type: string; value?: string; alt?: string | null; url?: string; children?: MdNode[] };
  switch (n.type) {
    case 'text':
      (n.value ?? '').split('\n').forEach((part, i) => {
        if (i > 0) out.push({ text: '\n' });
        if (part) out.push({ ...marks, text: part });
      });
      return;
    case 'inlineCode':
      if (n.value) out.push({ ...marks, code: true, text: n.value });
      return;
    case 'break':
      out.push({ text: '\n' });
      return;
    case 'image':
    case 'imageReference':
      if (n.alt) out.push({ ...marks, text: n.alt });
      return;
    case 'strong':
      marks = { ...marks, bold: true };
      break;
    case 'emphasis':
      marks = { ...marks, italic: true };
      break;
    case 'link':
      marks = n.url && LINKABLE.test(n.url) ? { ...marks, href: n.url } : marks;
      break;
  }
  for (const child of n.children ?? []) inline(child, marks, out);
}

/** The answer's paragraphs (blank lines between them), each a list of marked runs. */
export function readAnswer(text: string): AnswerParagraph[] {
  const tree = fromMarkdown(text, { extensions: [INLINE_ONLY] });
  const paragraphs: AnswerParagraph[] = [];
  for (const block of tree.children) {
    const runs: AnswerRun[] = [];
    inline(block, {}, runs);
    if (runs.length > 0) paragraphs.push(runs);
  }
  return paragraphs;
}

/** The editor's nodes for the paragraphs: text with bold, italic, code and link marks. */
export function answerContent(paragraphs: AnswerParagraph[]): JSONContent[] {
  return paragraphs.map((runs) => ({
    type: 'paragraph',
    content: runs.map((run): JSONContent => {
      if (run.text === '\n') return { type: 'hardBreak' };
      // Code takes no other mark in the editor.
      if (run.code) return { type: 'text', text: run.text, marks: [{ type: 'code' }] };
      const marks: JSONContent['marks'] = [];
      if (run.bold) marks.push({ type: 'bold' });
      if (run.italic) marks.push({ type: 'italic' });
      if (run.href) marks.push({ type: 'link', attrs: { href: run.href } });
      return marks.length ? { type: 'text', text: run.text, marks } : { type: 'text', text: run.text };
    }),
  }));
}

type TreeNode = { type: string; value?: string; alt?: string | null; url?: string; children?: TreeNode[] };

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const hasHtml = (node: TreeNode): boolean => node.type === 'html' || (node.children ?? []).some(hasHtml);

/** The answer's Markdown as HTML around the HTML it holds; a line end inside a paragraph is a break. */
function treeHtml(node: TreeNode): string {
  const inner = () => (node.children ?? []).map(treeHtml).join('');
  switch (node.type) {
    case 'html':
      return node.value ?? '';
    case 'text':
      return escapeHtml(node.value ?? '').replace(/\n/g, '<br>');
    case 'inlineCode':
      return `<code>${escapeHtml(node.value ?? '')}</code>`;
    case 'break':
      return '<br>';
    case 'image':
    case 'imageReference':
      return escapeHtml(node.alt ?? '');
    case 'strong':
      return `<strong>${inner()}</strong>`;
    case 'emphasis':
      return `<em>${inner()}</em>`;
    case 'link':
      return node.url ? `<a href="${escapeHtml(node.url)}">${inner()}</a>` : inner();
    case 'paragraph':
      return `<p>${inner()}</p>`;
    default:
      return inner();
  }
}

/** What of the HTML the answer may bring in: no picture, no link but to the web or mail, no source block. */
function tame(body: HTMLElement) {
  for (const img of body.querySelectorAll('img')) img.replaceWith(img.getAttribute('alt') ?? '');
  for (const a of body.querySelectorAll('a')) {
    if (!LINKABLE.test(a.getAttribute('href') ?? '')) a.replaceWith(...a.childNodes);
  }
  for (const el of body.querySelectorAll('[data-md-source]')) el.removeAttribute('data-md-source');
}

/**
 * The editor's nodes for an answer: its inline Markdown as paragraphs, or, when it holds HTML
 * elements, the rich text that HTML reads as in the editor of `schema`.
 */
export function answerNodes(text: string, schema: Schema): JSONContent[] {
  const tree = fromMarkdown(text, { extensions: [INLINE_AND_HTML] }) as TreeNode;
  if (!hasHtml(tree)) return answerContent(readAnswer(text));
  const body = htmlBody(treeHtml(tree));
  tame(body);
  if (!body.textContent?.trim() && !body.querySelector('hr, table')) return [];
  return (readHtml(schema, body).toJSON() as JSONContent).content ?? [];
}
