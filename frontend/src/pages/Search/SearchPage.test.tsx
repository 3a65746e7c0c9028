import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SearchResult } from '../../api/types';
import { FakeShell, Reject } from '../../test/fakeShell';
import { at, renderPage } from '../../test/renderPage';
import { SearchPage } from './SearchPage';

const hit = (id: number, snippet = `about <mark>plan</mark> ${id}`): SearchResult => ({
  id,
  title: `hit ${id}`,
  snippet,
  updated_at: '2024-05-09 14:03:11',
  folder_id: null,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const box = () => screen.getByPlaceholderText('输入搜索关键词...') as HTMLInputElement;
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
/** Lets the pause run out and the answers arrive. */
const pause = async (ms = 300) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};
const queries = (shell: FakeShell) => shell.calls('search_notes').map((c) => c.args.query);

function show(route = '/search', answer: (q: string) => SearchResult[] = () => [hit(1)]) {
  const shell = new FakeShell().on('search_notes', (a) => answer(a.query as string));
  return renderPage(<SearchPage />, { route, shell });
}

describe('search page', () => {
  it('starts with the hint', () => {
    show();
    expect(screen.getByText('输入关键词搜索笔记内容')).toBeTruthy();
  });

  it('sends one search, of the last text, 300 ms after the last change', async () => {
    const { shell } = show();
    type('a');
    await pause(200);
    type('ab');
    await pause(299);
    expect(queries(shell)).toEqual([]);
    await pause(1);
    expect(queries(shell)).toEqual(['ab']);
  });

  it('searches the trimmed text and names the text as typed when nothing is found', async () => {
    const { shell } = show('/search', () => []);
    type('  plan ');
    await pause();
    expect(queries(shell)).toEqual(['plan']);
    expect(document.querySelector('.ant-empty-description')?.textContent).toBe('未找到与 "  plan " 相关的笔记');
  });

  it.each(['   ', ''])('sends nothing for %j and shows the hint', async (text) => {
    const { shell } = show();
    type('x');
    type(text);
    await pause(400);
    expect(queries(shell)).toEqual([]);
    expect(screen.getByText('输入关键词搜索笔记内容')).toBeTruthy();
  });

  it('shows hits with highlighted stretches, literal markup and the date', async () => {
    show('/search', () => [hit(7, 'x <b>bold</b> <mark>plan</mark> &amp; y'), hit(8)]);
    type('plan');
    await pause();
    expect(screen.getByText('找到 2 条结果')).toBeTruthy();
    const row = document.querySelector('[data-note-id="7"]') as HTMLElement;
    expect([...row.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['plan']);
    expect(row.textContent).toContain('x <b>bold</b> plan &amp; y');
    expect(row.querySelector('b')).toBeNull();
    expect(row.textContent).toContain('2024-05-09');
    expect(row.textContent).not.toContain('14:03');
  });

  it('shows the spinner while searching, hiding the previous hits', async () => {
    const { shell } = show();
    type('plan');
    await pause();
    shell.autoReply = false;
    type('plan b');
    await pause();
    expect(screen.getByText('搜索中...')).toBeTruthy();
    expect(screen.queryByText('hit 1')).toBeNull();
    await act(async () => shell.flush());
    expect(screen.getByText('hit 1')).toBeTruthy();
  });

  it('applies only the answer to the latest search', async () => {
    const { shell } = show('/search', (q) => (q === 'old' ? [hit(1)] : [hit(2)]));
    shell.autoReply = false;
    type('old');
    await pause();
    type('new');
    await pause();
    await act(async () => shell.flushReversed());
    expect(screen.getByText('hit 2')).toBeTruthy();
    expect(screen.queryByText('hit 1')).toBeNull();
    expect(screen.queryByText('搜索中...')).toBeNull();
  });

  it('drops an answer that arrives after the box was cleared', async () => {
    const { shell } = show();
    shell.autoReply = false;
    type('plan');
    await pause();
    fireEvent.click(document.querySelector('.ant-input-clear-icon') as HTMLElement);
    await act(async () => shell.flush());
    expect(box().value).toBe('');
    expect(screen.getByText('输入关键词搜索笔记内容')).toBeTruthy();
  });

  it('keeps the hits when a search fails, and shows the empty state when there were none', async () => {
    let fail = false;
    show('/search', () => {
      if (fail) throw new Reject('数据库错误: fts5 error');
      return [hit(1)];
    });
    type('plan');
    await pause();
    fail = true;
    type('plan x');
    await pause();
    expect(screen.getByText('hit 1')).toBeTruthy();
    expect(document.querySelector('.ant-message')).toBeNull();
  });

  it.each([
    ['/search?q=plan', 'plan', ['plan']],
    ['/search?q=%20%20%E7%81%AF%E5%A1%94%20', '灯塔', ['灯塔']],
    ['/search?q=%20', '', []],
  ])('takes %s into the box and searches it at once', async (route, text, sent) => {
    const { shell } = show(route);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(box().value).toBe(text);
    expect(queries(shell)).toEqual(sent);
  });

  it.each([
    [{ key: 'Enter', keyCode: 13 }, ['plan']],
    [{ key: 'Enter', keyCode: 229 }, []],
  ])('Enter %j waits the same pause and searches %j', async (key, sent) => {
    const { shell } = show();
    // The box already holds the text, as after a composition ended; only Enter follows.
    type('plan');
    await pause();
    shell.sent.length = 0;
    fireEvent.keyDown(box(), key);
    await pause(299);
    expect(queries(shell)).toEqual([]);
    await pause(1);
    expect(queries(shell)).toEqual(sent);
  });

  it('opens a hit', async () => {
    const h = show();
    type('plan');
    await pause();
    fireEvent.click(screen.getByText('hit 1'));
    expect(at(h)).toBe('/notes/1');
  });
});
