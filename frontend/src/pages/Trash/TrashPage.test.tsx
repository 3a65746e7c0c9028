import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { TrashedNote } from '../../api/types';
import { useTabStore } from '../../stores/tabStore';
import { FakeShell, Reject } from '../../test/fakeShell';
import { note, renderPage } from '../../test/renderPage';
import { localDateOffset } from '../../utils/date';
import { TrashPage } from './TrashPage';

const trashed = (id: number, deleted_at: string | null, updated_at = '2020-01-01 00:00:00'): TrashedNote => ({
  ...note(id, { updated_at }),
  deleted_at,
});

/** A back end whose trash pages as list_trash does. */
function backEnd(initial: TrashedNote[]) {
  let trash = [...initial];
  const shell = new FakeShell()
    .on('list_trash', (a) => {
      const page = (a.page as number) || 1;
      const size = a.pageSize as number;
      return { items: trash.slice((page - 1) * size, page * size), total: trash.length, page, page_size: size };
    })
    .on('restore_note', (a) => {
      trash = trash.filter((n) => n.id !== a.id);
    })
    .on('permanent_delete_note', (a) => {
      trash = trash.filter((n) => n.id !== a.id);
    })
    .on('empty_trash', () => {
      const n = trash.length;
      trash = [];
      return n;
    });
  return { shell, left: () => trash.map((n) => n.id) };
}

const rows = () => [...document.querySelectorAll('.ant-table-tbody tr[data-row-key]')].map((r) => r.getAttribute('data-row-key'));
const toast = () => [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent).join('\n');
const row = (id: number) => document.querySelector(`tr[data-row-key="${id}"]`) as HTMLElement;

async function show(notes: TrashedNote[]) {
  const b = backEnd(notes);
  const h = renderPage(<TrashPage />, { route: '/trash', shell: b.shell });
  await waitFor(() => expect(rows().length > 0 || screen.queryByText('回收站为空') !== null).toBe(true));
  return { ...h, ...b };
}

const now = new Date();
const minuteAgo = `${localDateOffset(0, new Date(now.getTime() - 60_000))} ${new Date(now.getTime() - 60_000).toTimeString().slice(0, 8)}`;

beforeEach(() => useTabStore.setState({ tabs: [], activeId: null }));

describe('trash page', () => {
  it('shows the empty state and no empty button for an empty trash', async () => {
    await show([]);
    expect(screen.getByText('回收站为空')).toBeTruthy();
    expect(screen.queryByText('清空回收站')).toBeNull();
  });

  it('shows when each note went to the trash, not its last change', async () => {
    await show([trashed(1, minuteAgo), trashed(2, '2024-05-01 08:00:00'), trashed(3, null)]);
    const when = (id: number) => row(id).querySelectorAll('td')[1].textContent;
    expect([when(1), when(2), when(3)]).toEqual(['1分钟前', '2024-05-01', '—']);
    expect(screen.getByText(/不会|一直保留/)).toBeTruthy();
    expect(screen.queryByText(/30天后自动/)).toBeNull();
  });

  it('pages twenty at a time', async () => {
    const { shell } = await show(Array.from({ length: 21 }, (_, i) => trashed(i + 1, minuteAgo)));
    expect(screen.getByText('共 21 篇')).toBeTruthy();
    expect(rows().length).toBe(20);
    fireEvent.click(document.querySelector('.ant-pagination-item-2 a') ?? (document.querySelector('.ant-pagination-item-2') as HTMLElement));
    await waitFor(() => expect(rows()).toEqual(['21']));
    expect(shell.calls('list_trash').at(-1)!.args).toEqual({ page: 2, pageSize: 20 });
  });

  it('restores a note and reloads the page; the last note of page 2 leads back to page 1', async () => {
    const { shell, left } = await show(Array.from({ length: 21 }, (_, i) => trashed(i + 1, minuteAgo)));
    fireEvent.click(document.querySelector('.ant-pagination-item-2 a') ?? (document.querySelector('.ant-pagination-item-2') as HTMLElement));
    await waitFor(() => expect(rows()).toEqual(['21']));
    fireEvent.click(within(row(21)).getByText('恢复'));
    await waitFor(() => expect(toast()).toContain('恢复成功'));
    expect(left()).not.toContain(21);
    await waitFor(() => expect(rows().length).toBe(20));
    expect(shell.calls('restore_note')[0].args).toEqual({ id: 21 });
  });

  it('tells a failed restore and keeps the row', async () => {
    const { shell } = await show([trashed(1, minuteAgo)]);
    shell.on('restore_note', () => {
      throw new Reject('未找到: 笔记 1 不存在或不在回收站');
    });
    fireEvent.click(within(row(1)).getByText('恢复'));
    await waitFor(() => expect(toast()).toContain('未找到: 笔记 1 不存在或不在回收站'));
    expect(rows()).toEqual(['1']);
  });

  it('deletes a note for good after its pop-over and closes its tab', async () => {
    useTabStore.setState({ tabs: [{ id: 2, title: 'x' }, { id: 9, title: 'y' }], activeId: 2 });
    const { left } = await show([trashed(1, minuteAgo), trashed(2, minuteAgo)]);
    fireEvent.click(within(row(2)).getByText('永久删除'));
    expect(await screen.findByText('此操作不可恢复')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getAllByText(/^确\s?定$/).at(-1)!);
    });
    await waitFor(() => expect(toast()).toContain('已永久删除'));
    expect(left()).toEqual([1]);
    expect(useTabStore.getState().tabs.map((t) => t.id)).toEqual([9]);
    await waitFor(() => expect(rows()).toEqual(['1']));
  });

  it('empties the trash after the dialog, closing the tabs of the listed notes', async () => {
    useTabStore.setState({ tabs: [{ id: 21, title: 'on page 2' }, { id: 3, title: 'on page 1' }], activeId: 3 });
    await show(Array.from({ length: 21 }, (_, i) => trashed(i + 1, minuteAgo)));
    fireEvent.click(document.querySelector('.ant-pagination-item-2 a') ?? (document.querySelector('.ant-pagination-item-2') as HTMLElement));
    await waitFor(() => expect(rows()).toEqual(['21']));
    fireEvent.click(screen.getByText('清空回收站'));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('此操作将永久删除回收站中的所有笔记，且不可恢复。确定继续？');
    fireEvent.click(within(dialog).getByText('确认清空'));
    await waitFor(() => expect(toast()).toContain('已清空 21 篇笔记'));
    expect(useTabStore.getState().tabs.map((t) => t.id)).toEqual([3]);
    await screen.findByText('回收站为空');
  });

  it('keeps the dialog open and tells the error when emptying fails', async () => {
    const { shell } = await show([trashed(1, minuteAgo)]);
    shell.on('empty_trash', () => {
      throw new Reject('数据库错误: database is locked');
    });
    fireEvent.click(screen.getByText('清空回收站'));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByText('确认清空'));
    await waitFor(() => expect(toast()).toContain('数据库错误: database is locked'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(rows()).toEqual(['1']);
  });
});
