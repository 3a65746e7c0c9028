import { describe, expect, it } from 'vitest';
import { formatRelativeTime, htmlToPlainText, splitSnippet } from './format';

describe('formatRelativeTime', () => {
  const now = new Date(2026, 4, 10, 12, 0, 0);
  it.each([
    ['2026-05-10 12:00:00', '刚刚'],
    ['2026-05-10 11:59:01', '刚刚'],
    ['2026-05-10 12:30:00', '刚刚'],
    ['2026-05-10 11:59:00', '1分钟前'],
    ['2026-05-10 11:00:01', '59分钟前'],
    ['2026-05-10 11:00:00', '1小时前'],
    ['2026-05-09 12:00:01', '23小时前'],
    ['2026-05-09 12:00:00', '1天前'],
    ['2026-05-03 12:00:01', '6天前'],
    ['2026-05-03 12:00:00', '2026-05-03'],
    ['2026-05-10', '2026-05-10'],
    ['not a time at all', 'not a time'],
    ['', ''],
  ])('%s gives %s', (text, want) => {
    expect(formatRelativeTime(text, now)).toBe(want);
  });
});

describe('htmlToPlainText', () => {
  it.each([
    [null, ''],
    ['', ''],
    ['<p>Hello <b>world</b></p>', 'Hello world'],
    ['<STYLE>p{}</STYLE><Script>x()</Script>kept', 'kept'],
    ['a&nbsp;b &amp;lt; &lt;i&gt; &quot;q&quot; &#39;s&#39;', 'a b < <i> "q" \'s\''],
    ['  # Title\n\n**bold**\t text  ', '# Title **bold** text'],
  ])('%j gives %j', (content, want) => {
    expect(htmlToPlainText(content)).toBe(want);
  });
});

describe('splitSnippet', () => {
  it.each([
    ['plain', [{ text: 'plain', marked: false }]],
    ['a <mark>b</mark> c', [{ text: 'a ', marked: false }, { text: 'b', marked: true }, { text: ' c', marked: false }]],
    ['<mark>好</mark><mark>好</mark>', [{ text: '好', marked: true }, { text: '好', marked: true }]],
    ['<b>x</b> <mark>y</mark>', [{ text: '<b>x</b> ', marked: false }, { text: 'y', marked: true }]],
    ['open <mark>never closed', [{ text: 'open <mark>never closed', marked: false }]],
    // a window that cut a highlight's opening keeps the stray close as text, said once
    ['...hi</mark> there <mark>foo</mark>', [{ text: '...hi</mark> there ', marked: false }, { text: 'foo', marked: true }]],
    ['', []],
  ])('%j', (snippet, want) => {
    expect(splitSnippet(snippet)).toEqual(want);
  });
});
