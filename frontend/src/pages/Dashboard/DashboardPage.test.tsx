import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, Reject, settle } from '../../test/fakeShell';
import { at, note, renderPage } from '../../test/renderPage';
import { useUiStore } from '../../stores/uiStore';
import { localDateText } from '../../utils/date';
import { DashboardPage } from './DashboardPage';

const stats = { total_notes: 8, total_folders: 2, total_tags: 3, total_links: 1, today_updated: 4, total_words: 900 };

function library(notes = [note(1, { title: 'alpha', content: '<p>hello <b>world</b></p>' }), note(2, { title: 'pinned one', is_pinned: true, is_daily: true })]) {
  return new FakeShell()
    .on('list_notes', () => ({ items: notes, total: notes.length, page: 1, page_size: 8 }))
    .on('get_dashboard_stats', () => stats)
    .on('get_writing_trend', () => [{ date: '2024-05-01', note_count: 1, word_count: 10 }])
    .on('get_task_stats', () => ({ totalTodo: 7, totalDone: 0, urgentTodo: 0, overdue: 5, dueToday: 0 }));
}

const counter = (key: string) => document.querySelector(`[data-counter="${key}"]`) as HTMLElement;
const counterValue = (key: string) => counter(key).querySelector('.ant-statistic-content-value')?.textContent;

beforeEach(() => useUiStore.setState({ createModalOpen: false }));

describe('dashboard page', () => {
  it('shows the recent card loading until the first load ends', async () => {
    const shell = library();
    shell.autoReply = false;
    renderPage(<DashboardPage />, { shell });
    await settle();
    expect(document.querySelector('.ant-card-loading')).not.toBeNull();
    act(() => shell.flush());
    await waitFor(() => expect(document.querySelector('.ant-card-loading')).toBeNull());
  });

  it('shows counters, the trend, pinned and recent notes once loaded', async () => {
    renderPage(<DashboardPage />, { shell: library() });
    await screen.findByText('置顶笔记');
    expect(['notes', 'folders', 'tags', 'today', 'tasks', 'words'].map(counterValue)).toEqual(['8', '2', '3', '4', '7', '900']);
    expect(within(counter('tasks')).getByTestId('overdue').textContent).toBe('逾期 5');
    expect(screen.getByText('近两周写作趋势')).toBeTruthy();
    expect(screen.getByText('05-01')).toBeTruthy();
    const pinnedRow = document.querySelector('[data-note-id="2"]') as HTMLElement;
    expect(within(pinnedRow).getByText('日记')).toBeTruthy();
    // The recent row shows the excerpt as plain text.
    expect(screen.getByText('hello world')).toBeTruthy();
  });

  it.each(['list_notes', 'get_dashboard_stats', 'get_writing_trend'])(
    'shows zero counters, no trend and the empty recent card when %s fails',
    async (cmd) => {
      renderPage(<DashboardPage />, {
        shell: library().on(cmd, () => {
          throw new Reject('数据库错误: boom');
        }),
      });
      await screen.findByText('还没有笔记');
      expect(['notes', 'folders', 'tags', 'today', 'tasks', 'words'].map(counterValue)).toEqual(['0', '0', '0', '0', '0', '0']);
      expect(screen.queryByText('近两周写作趋势')).toBeNull();
      expect(screen.queryByText('置顶笔记')).toBeNull();
      expect(document.querySelector('.ant-message')).toBeNull();
      fireEvent.click(screen.getByText('创建第一篇笔记'));
      expect(useUiStore.getState().createModalOpen).toBe(true);
    },
  );

  it('shows the urgent badge rather than the overdue text', async () => {
    renderPage(<DashboardPage />, {
      shell: library().on('get_task_stats', () => ({ totalTodo: 9, totalDone: 0, urgentTodo: 3, overdue: 5, dueToday: 0 })),
    });
    await screen.findByText('置顶笔记');
    expect(within(counter('tasks')).getByTestId('urgent-badge').textContent).toBe('3');
    expect(within(counter('tasks')).queryByTestId('overdue')).toBeNull();
  });

  it('leads from each counter to its page', async () => {
    const h = renderPage(<DashboardPage />, { shell: library() });
    await screen.findByText('置顶笔记');
    const targets: [() => HTMLElement, string][] = [
      [() => counter('notes'), '/notes'],
      [() => counter('folders'), '/notes'],
      [() => counter('tags'), '/tags'],
      [() => counter('words'), '/tags'],
      [() => counter('today'), '/notes'],
      [() => counter('tasks'), '/tasks'],
    ];
    // The folders and words counters lead nowhere: the page stays where the click before left it.
    for (const [target, path] of targets) {
      fireEvent.click(target());
      expect(at(h)).toBe(path);
    }
  });

  it('leads from each action and shortcut to its page', () => {
    const h = renderPage(<DashboardPage />, { shell: library() });
    const targets: [() => HTMLElement, string][] = [
      [() => screen.getByText('AI 问答'), '/ai'],
      [() => screen.getByText('知识图谱'), '/graph'],
      [() => screen.getByText('全文搜索'), '/search'],
      [() => screen.getByText('标签管理'), '/tags'],
      [() => screen.getByText('全部'), '/notes'],
    ];
    for (const [target, path] of targets) {
      fireEvent.click(target());
      expect(at(h)).toBe(path);
    }
    fireEvent.click(screen.getByText('新建笔记'));
    expect(useUiStore.getState().createModalOpen).toBe(true);
  });

  it.each([
    ['  plan b  ', { keyCode: 13 }, '/search?q=plan%20b'],
    ['灯塔', { keyCode: 13 }, `/search?q=${encodeURIComponent('灯塔')}`],
    ['   ', { keyCode: 13 }, '/'],
    ['deng', { keyCode: 229 }, '/'],
    ['deng', { keyCode: 13, isComposing: true }, '/'],
  ])('Enter in the search box with %j (%j) goes to %s', async (text, key, expected) => {
    const h = renderPage(<DashboardPage />, { shell: library() });
    const box = screen.getByPlaceholderText('搜索笔记...');
    fireEvent.change(box, { target: { value: text } });
    fireEvent.keyDown(box, { key: 'Enter', ...key });
    expect(at(h)).toBe(expected);
  });

  it('opens the daily note of the local date', async () => {
    const shell = library().on('get_or_create_daily', () => note(42, { is_daily: true }));
    const h = renderPage(<DashboardPage />, { shell });
    await act(async () => {
      fireEvent.click(screen.getByText('今日笔记'));
      await settle();
    });
    expect(at(h)).toBe('/notes/42');
    expect(shell.calls('get_or_create_daily')[0].args).toEqual({ date: localDateText() });
  });

  it('stays put when the daily note cannot be made', async () => {
    const shell = library().on('get_or_create_daily', () => {
      throw new Reject('数据库错误: locked');
    });
    const h = renderPage(<DashboardPage />, { shell });
    fireEvent.click(screen.getByText('今日笔记'));
    await settle();
    expect(at(h)).toBe('/');
  });
});
