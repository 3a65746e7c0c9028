// HTML that the app itself produces (a Word file's conversion, a built-in template) is read into
// the editor's nodes and kept as the note's Markdown, so the note opens as formatted text
// instead of one HTML source block. A user's own Markdown keeps its HTML as it is.

import { Editor } from '@tiptap/core';
import { createEditorExtensions } from '../editor/extensions';
import { htmlBody, readHtml } from '../editor/htmlContent';
import { writeMarkdown } from '../editor/markdown/write';

/** The HTML fragment as the editor would hold it, written as Markdown. */
export function htmlAsMarkdown(html: string): string {
  const editor = new Editor({ extensions: createEditorExtensions(), content: '' });
  try {
    return writeMarkdown(editor, readHtml(editor.schema, htmlBody(html)));
  } finally {
    editor.destroy();
  }
}

// A block element first: the shape of the app's own HTML, never of Markdown text.
const STARTS_AS_HTML = /^<(h[1-6]|p|div|ul|ol|table|blockquote|pre|hr|section|article)[\s>/]/i;

/** Whether a template's text is HTML (the built-in ones, and templates kept from older versions). */
export const isHtmlText = (text: string) => STARTS_AS_HTML.test(text.trimStart());
