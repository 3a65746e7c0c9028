// Text helpers shared by the pages that list notes.

const STORED_TIME = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})$/;

/** A stored local time ("YYYY-MM-DD HH:MM:SS") as a short age against `now`. */
export function formatRelativeTime(text: string, now: Date = new Date()): string {
  const m = STORED_TIME.exec(text ?? '');
  if (!m) return (text ?? '').slice(0, 10);
  const [, y, mo, d, h, mi, s] = m.map(Number);
  const then = new Date(y, mo - 1, d, h, mi, s);
  if (Number.isNaN(then.getTime())) return text.slice(0, 10);
  const minutes = Math.floor((now.getTime() - then.getTime()) / 60000);
  if (minutes < 1) return '刚刚';
  if (minutes < 60) return `${minutes}分钟前`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}小时前`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}天前`;
  return text.slice(0, 10);
}

/** Note content as one line of plain text for excerpts; Markdown marks stay. */
export function htmlToPlainText(content: string | null | undefined): string {
  if (!content) return '';
  return content
    .replace(/<style[^>]*>[\s\S]*?<\/style>/gi, '')
    .replace(/<script[^>]*>[\s\S]*?<\/script>/gi, '')
    .replace(/<[^>]+>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/\s+/g, ' ')
    .trim();
}

export interface SnippetPart {
  text: string;
  marked: boolean;
}

/**
 * Splits a search snippet into plain and highlighted stretches: each stretch between "<mark>" and
 * the next "</mark>" is marked and the markers dropped; nothing else is read as markup.
 */
export function splitSnippet(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = [];
  let rest = snippet ?? '';
  for (;;) {
    const open = rest.indexOf('<mark>');
    const close = open < 0 ? -1 : rest.indexOf('</mark>', open + 6);
    if (open < 0 || close < 0) break;
    if (open > 0) parts.push({ text: rest.slice(0, open), marked: false });
    if (close > open + 6) parts.push({ text: rest.slice(open + 6, close), marked: true });
    rest = rest.slice(close + 7);
  }
  if (rest) parts.push({ text: rest, marked: false });
  return parts;
}
