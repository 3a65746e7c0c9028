// The writing assistant's answer read once as inline Markdown, for the panel to show and for
// "替换" to insert: the same paragraphs and marks in both places. Raw HTML stays text and an image
// becomes its description, so nothing in an answer turns into live content or loads from elsewhere.

import type { JSONContent } from '@tiptap/core';
import { fromMarkdown } from 'mdast-util-from-markdown';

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

// Inline Markdown only: lines that would start a heading, list, quote or code block stay text,
// and so does HTML.
const INLINE_ONLY = {
  disable: {
    null: [
      'blockQuote',
      'codeFenced',
      'codeIndented',
      'definition',
      'headingAtx',
      'htmlFlow',
      'htmlText',
      'list',
      'setextUnderline',
      'thematicBreak',
    ],
  },
};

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
