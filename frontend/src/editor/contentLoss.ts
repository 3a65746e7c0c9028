// What a save would drop of a note's content: the parts of the stored content that the editor
// could not take in. Both the stored content and what the editor would write are read by the
// same reader and compared part by part, so only a real difference is reported.

import { createDocument, type Editor } from '@tiptap/core';
import { markdownStorage } from './extensions';
import { writeMarkdown } from './markdownWriter';

export type DroppedKind = 'image' | 'table' | 'alignment' | 'columnWidth' | 'text';

/** How the page names each kind to the user. */
export const DROPPED_LABELS: Record<DroppedKind, string> = {
  image: '图片',
  table: '表格',
  alignment: '文本对齐',
  columnWidth: '表格列宽',
  text: '文字',
};

const WIDTH_STYLE = /(^|;)\s*width\s*:/i;

function hasWidth(el: Element): boolean {
  return (
    el.hasAttribute('colwidth') ||
    el.hasAttribute('width') ||
    WIDTH_STYLE.test(el.getAttribute('style') ?? '')
  );
}

function features(html: string): Record<DroppedKind, number | string> {
  const root = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body;
  root.querySelectorAll('script, style, template, noscript').forEach((el) => el.remove());
  const tables = [...root.querySelectorAll('table')];
  return {
    image: root.querySelectorAll('img[src]').length,
    table: tables.length,
    alignment: [...root.querySelectorAll('[style], [align], center')].filter(
      (el) => el.tagName === 'CENTER' || el.hasAttribute('align') || /text-align\s*:/i.test(el.getAttribute('style')!),
    ).length,
    columnWidth: tables.filter((t) => [...t.querySelectorAll('col, td, th')].some(hasWidth)).length,
    text: (root.textContent ?? '').replace(/\s+/g, ''),
  };
}

/**
 * The kinds of content in `source` (a note's stored content) that are gone once the editor
 * has read it and written it back, whatever has been edited since.
 */
export function droppedContent(editor: Editor, source: string): DroppedKind[] {
  const { parser } = markdownStorage(editor);
  const read = parser.parse(source);
  const written = writeMarkdown(editor, createDocument(read, editor.schema, editor.options.parseOptions));
  const before = features(read);
  const after = features(parser.parse(written));
  return (Object.keys(before) as DroppedKind[]).filter((kind) =>
    kind === 'text' ? before.text !== after.text : (after[kind] as number) < (before[kind] as number),
  );
}

/** A quick test that content can hold nothing the editor drops: Markdown without any HTML. */
export const mayDropContent = (source: string): boolean => source.includes('<');
