import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Note, NoteQuery } from '../../api/types';
import { useTabStore } from '../../stores/tabStore';
import { libraryChanged } from '../../stores/libraryStore';
import { useUiStore } from '../../stores/uiStore';
import { FakeShell, Reject, settle } from '../../test/fakeShell';
import { at, note, renderPage } from '../../test/renderPage';
import { fakeLibrary } from './fakeLibrary';
import { NotesPage } from './NotesPage';

const tree = [
  { id: 1, name: '工作', parent_id: null, sort_order: 0, note_count: 1, children: [{ id: 2, name: '项目', parent_id: 1, sort_order: 0, note_count: 2, children: [] }] },
];

function backEnd(notes: Note[]) {
  return fakeLibrary(notes, new FakeShell().on('list_folders', () => tree));
}

const lastQuery = (shell: FakeShell) => (shell.calls('list_notes').at(-1)!.args as { query: NoteQuery }).query;
const rows = () => [...document.querySelectorAll('.ant-table-tbody tr[data-row-key]')].map((r) => r.getAttribute('data-row-key'));
const toast = () => [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent).join('\n');

const library = [
  note(1, { title: '周报 一', folder_id: 2, is_pinned: true, word_count: 12 }),
  note(2, { title: '周报 二', folder_id: 2, is_daily: true }),
  note(3, { title: '读书', folder_id: null }),
  note(4, { title: '旧文件夹', folder_id: 99 }),
];

beforeEach(() => {
  useTabStore.setState({ tabs: [], activeId: null });
  useUiStore.setState({ createModalOpen: false, createModalFolderId: null });
});

async function show(route = '/notes', notes = library) {
  const { shell, trashed } = backEnd(notes.map((n) => ({ ...n })));
  const h = renderPage(<NotesPage />, { route, shell });
  await waitFor(() => expect(rows().length + document.querySelectorAll('.ant-table-placeholder').length).toBeGreaterThan(0));
  await settle();
  return { ...h, shell, trashed };
}

describe('notes list', () => {
  it('lists page 1 with the folder names of the whole tree and markers after the titles', async () => {
    const { shell } = await show();
    expect(lastQuery(shell)).toEqual({ page: 1, page_size: 20 });
    expect(rows()).toEqual(['1', '2', '3', '4']);
    const cells = (id: number) => [...document.querySelectorAll(`tr[data-row-key="${id}"] td`)].map((td) => td.textContent);
    expect(cells(1).slice(0, 3)).toEqual(['周报 一', '项目', '12']);
    expect(cells(3)[1]).toBe('—');
    expect(cells(4)[1]).toBe('—');
    expect(document.querySelector('tr[data-row-key="1"] [data-marker="pinned"]')).not.toBeNull();
    expect(within(document.querySelector('tr[data-row-key="2"]') as HTMLElement).getByText('日记')).toBeTruthy();
    expect(screen.getByText('共 4 篇')).toBeTruthy();
  });

  it('filters by the route folder and keyword, and takes the keyword into the box', async () => {
    const { shell } = await show('/notes?folder=2&keyword=%E5%91%A8%E6%8A%A5');
    expect(lastQuery(shell)).toEqual({ page: 1, page_size: 20, folder_id: 2, keyword: '周报' });
    expect((screen.getByPlaceholderText('搜索笔记标题...') as HTMLInputElement).value).toBe('周报');
    expect(rows()).toEqual(['1', '2']);
  });

  it.each([
    ['/notes?folder=2&new=1', 2, '?folder=2'],
    ['/notes?new=1', null, ''],
  ])('%s opens the new-note dialog for that folder once and leaves the address without the mark', async (route, folder, left) => {
    const { location } = await show(route);
    expect(useUiStore.getState()).toMatchObject({ createModalOpen: true, createModalFolderId: folder });
    await waitFor(() => expect(location.current?.search).toBe(left));
  });

  it('shows the table empty display and no trash-all button for an empty folder', async () => {
    await show('/notes?folder=1');
    expect(document.querySelector('.ant-table-placeholder')).not.toBeNull();
    expect(screen.queryByText('全部移到回收站')).toBeNull();
  });

  it('keeps the shown list and tells the error when a load fails', async () => {
    const { shell } = await show();
    shell.on('list_notes', () => {
      throw new Reject('数据库错误: disk I/O error');
    });
    fireEvent.click(screen.getByText('搜索'));
    await waitFor(() => expect(toast()).toContain('数据库错误: disk I/O error'));
    expect(rows()).toEqual(['1', '2', '3', '4']);
  });

  it.each([
    ['Enter', { key: 'Enter', keyCode: 13 }, true],
    ['the Enter that ends a composition', { key: 'Enter', keyCode: 229 }, false],
  ])('%s in the search box loads page 1 with its text: %s', async (_, key, loads) => {
    const { shell } = await show();
    const before = shell.calls('list_notes').length;
    const box = screen.getByPlaceholderText('搜索笔记标题...');
    fireEvent.change(box, { target: { value: '读' } });
    fireEvent.keyDown(box, key);
    await settle();
    expect(shell.calls('list_notes').length).toBe(before + (loads ? 1 : 0));
    if (loads) expect(lastQuery(shell)).toEqual({ page: 1, page_size: 20, keyword: '读' });
  });

  it('reloads page 1 with the unsubmitted box text when the notes change', async () => {
    const { shell } = await show();
    fireEvent.change(screen.getByPlaceholderText('搜索笔记标题...'), { target: { value: '周报 ' } });
    act(() => libraryChanged(['notes']));
    await settle();
    expect(lastQuery(shell)).toEqual({ page: 1, page_size: 20, keyword: '周报 ' });
  });

  it('shows only the answer of the latest load', async () => {
    const { shell } = await show();
    shell.autoReply = false;
    const box = screen.getByPlaceholderText('搜索笔记标题...');
    fireEvent.change(box, { target: { value: '周报' } });
    fireEvent.click(screen.getByText('搜索'));
    fireEvent.change(box, { target: { value: '读书' } });
    fireEvent.click(screen.getByText('搜索'));
    await settle();
    act(() => shell.flushReversed());
    await settle();
    expect(rows()).toEqual(['3']);
  });

  it('pages through the back end', async () => {
    const many = Array.from({ length: 45 }, (_, i) => note(i + 1));
    const { shell } = await show('/notes', many);
    fireEvent.click(document.querySelector('.ant-pagination-item-3 a') ?? (document.querySelector('.ant-pagination-item-3') as HTMLElement));
    await waitFor(() => expect(rows()).toEqual(['41', '42', '43', '44', '45']));
    expect(lastQuery(shell)).toEqual({ page: 3, page_size: 20 });
  });

  it('switches to the timeline at page size 50 and back to the list without a load', async () => {
    const { shell } = await show();
    fireEvent.click(document.querySelector('[title="时间线"]') as HTMLElement);
    await waitFor(() => expect(lastQuery(shell)).toEqual({ page: 1, page_size: 50 }));
    await screen.findByText('2024-05-01');
    const calls = shell.calls('list_notes').length;
    fireEvent.click(document.querySelector('[title="列表"]') as HTMLElement);
    await settle();
    expect(shell.calls('list_notes').length).toBe(calls);
    expect(rows()).toEqual(['1', '2', '3', '4']);
    fireEvent.click(screen.getByText('搜索'));
    await settle();
    expect(lastQuery(shell).page_size).toBe(20);
  });

  it('shows cards with excerpts and a pager for more than a page', async () => {
    const many = Array.from({ length: 41 }, (_, i) => note(i + 1, { content: i === 0 ? '' : `<p>正文 ${i}</p>` }));
    // The virtual list renders what fits its box; jsdom lays nothing out.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    const { shell } = await show('/notes', many);
    fireEvent.click(document.querySelector('[title="卡片"]') as HTMLElement);
    await screen.findByText('暂无内容');
    expect(screen.getByTestId('card-pager').textContent).toBe('1 / 3');
    expect(screen.getByText('正文 1')).toBeTruthy();
    fireEvent.click(screen.getByText('下一页'));
    await waitFor(() => expect(screen.getByTestId('card-pager').textContent).toBe('2 / 3'));
    expect(lastQuery(shell)).toEqual({ page: 2, page_size: 20 });
  });

  it.each([['卡片'], ['时间线']])('the %s view of an empty folder offers the first note', async (title) => {
    await show('/notes?folder=1');
    fireEvent.click(document.querySelector(`[title="${title}"]`) as HTMLElement);
    fireEvent.click(await screen.findByText('创建第一篇笔记'));
    expect(useUiStore.getState().createModalOpen).toBe(true);
  });

  it('opens a note from its title', async () => {
    const h = await show();
    fireEvent.click(screen.getByText('读书'));
    expect(at(h)).toBe('/notes/3');
  });

  it('deletes one note after the bubble, closes its tab and reloads the same page', async () => {
    useTabStore.setState({ tabs: [{ id: 3, title: '读书' }], activeId: 3 });
    const { shell, trashed } = await show();
    fireEvent.click(document.querySelectorAll('tr[data-row-key="3"] button[aria-label="删除"]')[0]);
    fireEvent.click(await screen.findByText(/^确\s?定$/));
    await waitFor(() => expect(trashed.has(3)).toBe(true));
    await waitFor(() => expect(rows()).toEqual(['1', '2', '4']));
    expect(shell.calls('delete_note')[0].args).toEqual({ id: 3 });
    expect(useTabStore.getState().tabs).toEqual([]);
    await waitFor(() => expect(toast()).toContain('删除成功'));
  });
});

describe('moving the list to the trash', () => {
  const confirm = async () => {
    fireEvent.click(screen.getByText('全部移到回收站'));
    const dialog = await screen.findByRole('dialog');
    return dialog;
  };

  it('in a filtered view names the filter, moves only its notes and closes only their tabs', async () => {
    useTabStore.setState({ tabs: [{ id: 1, title: 'a' }, { id: 3, title: 'b' }], activeId: 3 });
    const { shell, trashed } = await show('/notes?folder=2');
    const dialog = await confirm();
    expect(dialog.textContent).toContain('将文件夹「项目」中的 2 篇笔记移到回收站，可在回收站中恢复或彻底删除。');
    fireEvent.click(within(dialog).getByText('确认移入回收站'));
    await waitFor(() => expect(toast()).toContain('已将 2 篇笔记移到回收站'));
    expect([...trashed].sort()).toEqual([1, 2]);
    expect(shell.calls('trash_all_notes')).toEqual([]);
    expect(useTabStore.getState().tabs.map((t) => t.id)).toEqual([3]);
  });

  it('with a typed keyword counts and moves what the list was loaded with', async () => {
    const { trashed } = await show();
    const box = screen.getByPlaceholderText('搜索笔记标题...');
    fireEvent.change(box, { target: { value: '周报' } });
    fireEvent.keyDown(box, { key: 'Enter', keyCode: 13 });
    await waitFor(() => expect(rows()).toEqual(['1', '2']));
    // Typed after the load: the list shown, and so the move, still stands for "周报".
    fireEvent.change(box, { target: { value: '读' } });
    const dialog = await confirm();
    expect(dialog.textContent).toContain('将标题包含「周报」的 2 篇笔记');
    fireEvent.click(within(dialog).getByText('确认移入回收站'));
    await waitFor(() => expect([...trashed].sort()).toEqual([1, 2]));
  });

  it('unfiltered moves every note at once and closes every tab', async () => {
    useTabStore.setState({ tabs: [{ id: 1, title: 'a' }], activeId: 1 });
    const { shell } = await show();
    const dialog = await confirm();
    expect(dialog.textContent).toContain('将全部 4 篇笔记移到回收站，可在回收站中恢复或彻底删除。');
    fireEvent.click(within(dialog).getByText('确认移入回收站'));
    await waitFor(() => expect(toast()).toContain('已将 4 篇笔记移到回收站'));
    expect(shell.calls('trash_all_notes').length).toBe(1);
    expect(shell.calls('delete_note')).toEqual([]);
    expect(useTabStore.getState().tabs).toEqual([]);
    await waitFor(() => expect(document.querySelector('.ant-table-placeholder')).not.toBeNull());
  });

  it('keeps the dialog open and tells the error when the move fails', async () => {
    useTabStore.setState({ tabs: [{ id: 1, title: 'a' }], activeId: 1 });
    const { shell } = await show();
    shell.on('trash_all_notes', () => {
      throw new Reject('数据库错误: database is locked');
    });
    const dialog = await confirm();
    fireEvent.click(within(dialog).getByText('确认移入回收站'));
    await waitFor(() => expect(toast()).toContain('数据库错误: database is locked'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(useTabStore.getState().tabs.length).toBe(1);
  });
});

describe('exporting a note', () => {
  it.each([
    ['a chosen file', '/home/u/a_b.md', true],
    ['a cancelled dialog', null, false],
  ])('with %s', async (_, path, exported) => {
    const { shell } = await show('/notes', [note(8, { title: 'a/b' })]);
    shell.on('plugin:dialog|save', () => path).on('export_single_note', () => null);
    fireEvent.click(document.querySelector('tr[data-row-key="8"] button[aria-label="导出"]') as HTMLElement);
    await settle();
    expect(shell.calls('plugin:dialog|save')[0].args.options).toEqual({
      defaultPath: 'a_b.md',
      filters: [{ name: 'Markdown', extensions: ['md'] }],
    });
    expect(shell.calls('export_single_note').map((c) => c.args)).toEqual(exported ? [{ id: 8, filePath: path }] : []);
    if (exported) await waitFor(() => expect(toast()).toContain('导出成功'));
  });

  it('tells a failed export with its prefix', async () => {
    const { shell } = await show('/notes', [note(8, { title: 'x' })]);
    shell.on('plugin:dialog|save', () => '/x.md').on('export_single_note', () => {
      throw new Reject('IO 错误: Permission denied');
    });
    fireEvent.click(document.querySelector('tr[data-row-key="8"] button[aria-label="导出"]') as HTMLElement);
    await waitFor(() => expect(toast()).toContain('导出失败: IO 错误: Permission denied'));
  });
});
