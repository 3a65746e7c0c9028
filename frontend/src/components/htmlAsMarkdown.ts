// HTML that the app itself produces (a Word file's conversion, a built-in template) is read into
// the editor's nodes and kept as the note's Markdown, so the note opens as formatted text
// instead of one HTML source block. A user's own Markdown keeps its HTML as it is.

import { Editor } from '@tiptap/core';
import { DOMParser as PmDOMParser } from '@tiptap/pm/model';
import { createEditorExtensions } from '../editor/extensions';
import { writeMarkdown } from '../editor/markdownWriter';

/** The HTML fragment as the editor would hold it, written as Markdown. */
export function htmlAsMarkdown(html: string): string {
  const editor = new Editor({ extensions: createEditorExtensions(), content: '' });
  try {
    const body = new window.DOMParser().parseFromString(html, 'text/html').body;
    headTables(body);
    const doc = PmDOMParser.fromSchema(editor.schema).parse(body);
    return writeMarkdown(editor, doc);
  } finally {
    editor.destroy();
  }
}

/**
 * A Word table has no header cells; Markdown's tables need a header row. Its first row is taken
 * as the header, so the table is kept as a table of text rather than as an HTML block.
 */
function headTables(root: HTMLElement) {
  for (const table of root.querySelectorAll('table')) {
    const first = table.querySelector('tr');
    if (!first || first.querySelector('th')) continue;
    for (const cell of [...first.children]) {
      if (cell.tagName !== 'TD') continue;
      const head = root.ownerDocument.createElement('th');
      for (const a of cell.attributes) head.setAttribute(a.name, a.value);
      head.append(...cell.childNodes);
      cell.replaceWith(head);
    }
  }
}

// A block element first: the shape of the app's own HTML, never of Markdown text.
const STARTS_AS_HTML = /^<(h[1-6]|p|div|ul|ol|table|blockquote|pre|hr|section|article)[\s>/]/i;

/** Whether a template's text is HTML (the built-in ones, and templates kept from older versions). */
export const isHtmlText = (text: string) => STARTS_AS_HTML.test(text.trimStart());
