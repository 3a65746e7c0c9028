import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message } from 'antd';
import type { Folder } from '../api/types';
import { useTransport } from '../bridge';
import { useUiStore } from '../stores/uiStore';
import { FakeShell, Reject } from '../test/fakeShell';
import { renderWithRouter } from '../test/renderWithRouter';
import { folderPath } from './folderTree';
import { selectedNav, Sidebar } from './Sidebar';

// Every drawn folder row asks for its path (its tooltip): the count of drawings of the tree.
vi.mock('./folderTree', async (importOriginal) => {
  const real = await importOriginal<typeof import('./folderTree')>();
  return { ...real, folderPath: vi.fn(real.folderPath) };
});

let shell: FakeShell;
let urgent: number;

beforeEach(() => {
  urgent = 0;
  shell = new FakeShell()
    .on('list_folders', () => [])
    .on('get_task_stats', () => ({ totalTodo: urgent, totalDone: 0, urgentTodo: urgent, overdue: 0, dueToday: 0 }));
  useTransport(shell);
  useUiStore.setState({ sidebarCollapsed: false, urgentTodoCount: 0 });
});

afterEach(() => message.destroy());

describe('sidebar', () => {
  it.each([
    ['/', '/'],
    ['/notes', '/notes'],
    ['/notes/12', '/notes'],
    ['/daily', '/daily'],
    ['/tasks', '/tasks'],
    ['/settings', null],
    ['/trash', null],
  ])('on %s selects %s', (path, key) => {
    expect(selectedNav(path)).toBe(key);
  });

  it.each([
    [120, '99+'],
    [7, '7'],
    [0, null],
  ])('with %i urgent tasks the badge reads %s', async (n, text) => {
    urgent = n;
    const { container } = renderWithRouter(<Sidebar />);
    await waitFor(() => expect(useUiStore.getState().urgentTodoCount).toBe(n));
    const badge = container.querySelector('[data-nav="/tasks"] .ant-badge');
    const shown = badge?.querySelector('.ant-scroll-number')?.getAttribute('title') ?? null;
    expect(shown === null ? null : badge!.textContent).toBe(text);
  });

  it.each([
    { answer: ['/a/first.md', '/a/second.md'], result: { noteId: 4, wasSynced: true }, to: '/notes/4', text: '已根据最新 md 文件同步笔记内容' },
    { answer: null, result: null, to: '/', text: null },
    { answer: '/a/bad.md', result: 'fail', to: '/', text: '打开失败: 读取文件失败: /a/bad.md (x)' },
  ])('opening a file from disk answered $answer', async ({ answer, result, to, text }) => {
    shell.on('plugin:dialog|open', () => answer).on('open_markdown_file', () => {
      if (result === 'fail') throw new Reject('读取文件失败: /a/bad.md (x)');
      return result;
    });
    const { location } = renderWithRouter(<Sidebar />);
    fireEvent.click(screen.getByTitle('打开本机 .md 文件'));
    if (text) expect(await screen.findByText(text)).toBeTruthy();
    await waitFor(() => expect(location()).toBe(to));
    expect(shell.calls('plugin:dialog|open').map((c) => c.args.options)).toEqual([
      { multiple: false, filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }] },
    ]);
    expect(shell.calls('open_markdown_file').map((c) => c.args)).toEqual(answer ? [{ filePath: '/a/' + (result === 'fail' ? 'bad.md' : 'first.md') }] : []);
  });

  it('moving between pages selects the page and does not draw the folder tree again', async () => {
    const folder = (id: number, name: string): Folder => ({ id, name, parent_id: null, sort_order: 0, children: [], note_count: 0 });
    shell.on('list_folders', () => [folder(1, '工作'), folder(2, '生活')]);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    const { router, container } = renderWithRouter(<Sidebar />);
    await screen.findByText('生活');
    // The first draw is over when a round of timers draws nothing more (on a busy machine the
    // tree's measuring passes can come after the first round).
    let drawn = -1;
    while (drawn !== vi.mocked(folderPath).mock.calls.length) {
      drawn = vi.mocked(folderPath).mock.calls.length;
      await act(() => new Promise((r) => setTimeout(r, 50)));
    }
    expect(drawn).toBeGreaterThan(0);
    for (const to of ['/notes', '/search?q=x', '/tags', '/notes?folder=2']) await act(() => router.navigate(to));
    expect(container.querySelector('.ant-menu-item-selected')?.textContent).toBe('笔记');
    expect(vi.mocked(folderPath).mock.calls.length).toBe(drawn);
  });

  it('collapsed, shows the first character and the page icons only', () => {
    useUiStore.setState({ sidebarCollapsed: true });
    const { container } = renderWithRouter(<Sidebar />);
    expect(screen.getByText('闻')).toBeTruthy();
    expect(container.querySelector('[data-sidebar="collapsed"] .ant-menu-inline-collapsed')).not.toBeNull();
    expect(screen.queryByText('新建笔记')?.closest('.hidden')).not.toBeNull();
  });
});
