import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Folder } from '../api/types';
import { useTransport } from '../bridge';
import { FakeShell, Reject, settle } from '../test/fakeShell';
import { folderTreeArrived, prefetchFolderTree, useFolderTree } from './folderStore';
import { useLibraryStore, type LibraryTopic } from './libraryStore';

const folder = (id: number, name: string): Folder => ({ id, name, parent_id: null, sort_order: 0, children: [], note_count: 0 });

function page(answers: (Folder[] | Reject)[]) {
  const shell = new FakeShell().on('list_folders', () => {
    const next = answers.shift();
    if (next instanceof Reject) throw next;
    return next;
  });
  useTransport(shell);
  return shell;
}

// A change as the command bindings pass it on, without their burst window.
const changed = (topic: LibraryTopic) =>
  useLibraryStore.setState((s) => ({ versions: { ...s.versions, [topic]: s.versions[topic] + 1 } }));

const names = (tree: Folder[] | null) => tree?.map((f) => f.name) ?? null;

describe('the shared folder tree', () => {
  it('is read once for views that mount together or later, and once more after a change', async () => {
    const shell = page([[folder(1, '工作')], [folder(1, '工作'), folder(2, '生活')]]);
    const first = renderHook(() => useFolderTree());
    const second = renderHook(() => useFolderTree());
    expect(first.result.current).toBeNull();
    await act(settle);
    expect(names(first.result.current)).toEqual(['工作']);
    expect(names(second.result.current)).toEqual(['工作']);
    // A view mounted after the answer has it in its first render.
    const later = renderHook(() => useFolderTree());
    expect(names(later.result.current)).toEqual(['工作']);
    expect(shell.calls('list_folders')).toHaveLength(1);

    act(() => changed('folders'));
    await act(settle);
    for (const view of [first, second, later]) expect(names(view.result.current)).toEqual(['工作', '生活']);
    expect(shell.calls('list_folders')).toHaveLength(2);
  });

  it('keeps what a view showed when a read fails, and the next view reads again', async () => {
    const shell = page([[folder(1, '工作')], new Reject('数据库错误'), [folder(3, '旅行')]]);
    const view = renderHook(() => useFolderTree());
    await act(settle);
    act(() => changed('bulk'));
    await act(settle);
    expect(names(view.result.current)).toEqual(['工作']);
    const next = renderHook(() => useFolderTree());
    await act(settle);
    expect(names(next.result.current)).toEqual(['旅行']);
    expect(shell.calls('list_folders')).toHaveLength(3);
  });

  it('reads again over another connection', async () => {
    page([[folder(1, '工作')]]);
    renderHook(() => useFolderTree());
    await act(settle);
    const shell = page([[folder(2, '别处')]]);
    const view = renderHook(() => useFolderTree());
    await act(settle);
    expect(names(view.result.current)).toEqual(['别处']);
    expect(shell.calls('list_folders')).toHaveLength(1);
  });

  it('lets the first drawing wait for a prefetched tree: until it arrives or fails, never past the wait', async () => {
    vi.useFakeTimers();
    try {
      for (const answer of [[folder(1, '工作')], new Reject('数据库错误'), null]) {
        const shell = page([answer ?? []]);
        shell.autoReply = false;
        changed('folders');
        prefetchFolderTree();
        let drawn = false;
        void folderTreeArrived(150).then(() => (drawn = true));
        await vi.advanceTimersByTimeAsync(100);
        expect(drawn).toBe(false);
        // null: the back end does not answer in time.
        if (answer) shell.flush();
        await vi.advanceTimersByTimeAsync(answer ? 1 : 50);
        expect(drawn).toBe(true);
        shell.flush();
      }
    } finally {
      vi.useRealTimers();
    }
  });
});
