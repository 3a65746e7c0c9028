// HTML that the app itself produces (a Word file's conversion, a built-in template, the writing
// assistant's answer) read into the editor's nodes, the way the editor reads HTML it is given.

import { DOMParser as PmDOMParser, type Node as PmNode, type Schema } from '@tiptap/pm/model';

/** The body of the HTML fragment, parsed apart from the page (nothing in it loads or runs). */
export function htmlBody(html: string): HTMLElement {
  const body = new window.DOMParser().parseFromString(html, 'text/html').body;
  headTables(body);
  return body;
}

/** The document the editor of `schema` makes of `body`. */
export const readHtml = (schema: Schema, body: HTMLElement): PmNode => PmDOMParser.fromSchema(schema).parse(body);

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
