// Pure helpers of the note editor page: the wiki-link titles of a body, the name a blank title
// shows as and the file name proposed for an export.

import { htmlToPlainText } from '../../utils/format';

const ESCAPED_PUNCTUATION = /\\([!-/:-@[-`{-~])/g;
// A title holds no bracket: a lone "[[" in prose must not take the next link with it.
const WIKI_LINK = /\[\[([^[\]]+)\]\]/g;

/**
 * The distinct wiki-link titles of a body, in the order they first appear. The Markdown writer
 * escapes the brackets of a link typed in the editor ("\[\[Plan\]\]"), so an escaped ASCII
 * punctuation character counts as that character. Titles are trimmed and compared exactly:
 * "A" and "a" are two titles (the back end matches each loosely).
 */
export function wikiLinkTitles(body: string): string[] {
  const text = htmlToPlainText(body).replace(ESCAPED_PUNCTUATION, '$1');
  const titles = new Set<string>();
  for (const m of text.matchAll(WIKI_LINK)) {
    const title = m[1].trim();
    if (title) titles.add(title);
  }
  return [...titles];
}

/** What a note of a blank title is called in its tab and in questions. */
export const untitled = (title: string) => title || '未命名';

/** The name an export proposes: the title without characters no file name may hold. */
export function exportFileName(title: string): string {
  const name = title.replace(/[/\\:*?<>|"]/g, '_').trim();
  return `${untitled(name)}.md`;
}

/** The source-file button's label: "PDF", the type in capitals, or "源文件" without a type. */
export function sourceLabel(type: string | null | undefined): string {
  if (!type) return '源文件';
  return type.toLowerCase() === 'pdf' ? 'PDF' : type.toUpperCase();
}
