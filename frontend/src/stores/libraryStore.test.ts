import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, Reject, settle } from '../test/fakeShell';

// A page of its own per test: new store, no burst left over from another test.
async function freshPage() {
  vi.resetModules();
  const bridge = await import('../bridge');
  const shell = new FakeShell();
  bridge.useTransport(shell);
  const library = await import('./libraryStore');
  const commands = await import('../api/commands');
  const versions = () => ({ ...library.useLibraryStore.getState().versions });
  return { shell, library, commands, versions };
}

afterEach(() => vi.useRealTimers());

describe('library changes', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));

  it.each([
    ['creating a folder', 'create_folder', (c: typeof import('../api/commands')) => c.createFolder('书'), ['folders']],
    ['renaming a folder', 'rename_folder', (c: typeof import('../api/commands')) => c.renameFolder(1, '书'), ['folders']],
    ['importing files', 'import_selected_files', (c: typeof import('../api/commands')) => c.importSelectedFiles(['/a.md'], null), ['folders', 'notes', 'tags']],
    ['tagging a note', 'add_tag_to_note', (c: typeof import('../api/commands')) => c.addTagToNote(1, 2), ['tags']],
    ['snoozing a reminder', 'snooze_task_reminder', (c: typeof import('../api/commands')) => c.snoozeTaskReminder(1, 5), ['tasks']],
    ['a pull', 'sync_webdav_pull', (c: typeof import('../api/commands')) => c.syncWebdavPull('merge', { url: 'u', username: 'n', password: 'p' } as never), ['folders', 'notes', 'tags', 'tasks', 'bulk']],
    ['reading the folders', 'list_folders', (c: typeof import('../api/commands')) => c.listFolders(), []],
  ])('%s marks exactly its topics once it succeeds', async (_, cmd, call, topics) => {
    const { shell, commands, versions } = await freshPage();
    shell.on(cmd, () => null);
    const before = versions();
    await call(commands);
    const after = versions();
    const moved = Object.keys(after).filter((k) => after[k as keyof typeof after] !== before[k as keyof typeof before]);
    expect(moved.sort()).toEqual([...topics].sort());
  });

  it('marks nothing when the command fails', async () => {
    const { shell, commands, versions } = await freshPage();
    shell.on('create_folder', () => {
      throw new Reject('名称重复');
    });
    const before = versions();
    await expect(commands.createFolder('书')).rejects.toBeTruthy();
    expect(versions()).toEqual(before);
  });

  it('passes one change on at once and a burst of them as one more at its end', async () => {
    const { library, versions } = await freshPage();
    library.libraryChanged(['notes']);
    expect(versions().notes).toBe(1);
    for (let i = 0; i < 50; i++) library.libraryChanged(['notes']);
    library.libraryChanged(['tags']);
    expect(versions()).toMatchObject({ notes: 1, tags: 0 });
    vi.advanceTimersByTime(library.BURST_MS);
    expect(versions()).toMatchObject({ notes: 2, tags: 1 });
    // A quiet window ends the burst: the next change goes at once again.
    vi.advanceTimersByTime(library.BURST_MS);
    library.libraryChanged(['folders']);
    expect(versions().folders).toBe(1);
  });
});

describe('changes made by the back end', () => {
  it.each([
    ['import:done', { imported: 1, skipped: 0, errors: [] }, ['folders', 'notes', 'tags']],
    ['task:reminder', { id: 1 }, ['tasks']],
  ])('%s marks its topics, until the watch is stopped', async (event, payload, topics) => {
    const { shell, library, versions } = await freshPage();
    const stop = await library.watchBackEndChanges();
    await settle();
    shell.emit(event, payload);
    await settle();
    const after = versions();
    for (const t of library.ALL_TOPICS) expect(after[t]).toBe(topics.includes(t) ? 1 : 0);
    stop();
    await settle();
    expect(shell.listenerCount(event)).toBe(0);
  });
});
