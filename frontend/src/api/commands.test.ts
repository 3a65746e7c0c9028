import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import * as commands from './commands';
import * as shellApi from './shell';
import { useTransport } from '../bridge';
import { FakeShell } from '../test/fakeShell';

// The back end's command table, read from its source so the two sides cannot drift apart.
function backEndCommandNames(): string[] {
  const source = readFileSync(resolve(import.meta.dirname, '../../../src/commands/dispatch.cpp'), 'utf8');
  const start = source.indexOf('kCommandNames');
  const table = source.slice(start, source.indexOf('};', start));
  return [...table.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
}

// Commands the back end answers that the page never calls.
const notCalled = [
  'greet',
  'get_all_config',
  'delete_config',
  'soft_delete_note',
  'rename_ai_conversation',
  'delete_note_images',
  'get_images_dir',
  'get_template',
  'get_pdf_absolute_path',
  'diagnose_doc_converter',
  'sync_delete_webdav_password',
  'get_task',
];

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
});

function sentBy(call: () => Promise<unknown>) {
  call().catch(() => {});
  const frame = shell.sent.at(-1) as { cmd: string; args: unknown };
  return { cmd: frame.cmd, args: frame.args };
}

describe('command bindings', () => {
  it('cover exactly the back-end commands the page uses, one binding each', () => {
    // Constants that go with the bindings (error texts) are not bindings.
    const bindings = Object.values(commands).filter((value) => typeof value === 'function');
    const names = bindings.map((binding) =>
      sentBy(() => (binding as (...a: unknown[]) => Promise<unknown>)('')).cmd,
    );
    const backEnd = backEndCommandNames();
    expect(backEnd).toHaveLength(112);
    expect(new Set(names).size).toBe(names.length);
    expect([...names].sort()).toEqual(backEnd.filter((n) => !notCalled.includes(n)).sort());
  });

  // The conventions at the boundary: camelCase keys on top, records nested under their key,
  // optional values absent rather than sent as undefined, null kept where the page sends it.
  it.each([
    ['create_folder at the top level', () => commands.createFolder('书'), { name: '书' }],
    ['create_folder inside another', () => commands.createFolder('书', 4), { name: '书', parentId: 4 }],
    ['move_note_to_folder to no folder', () => commands.moveNoteToFolder(3), { noteId: 3 }],
    ['move_folder to the top level', () => commands.moveFolder(3, null), { id: 3, newParentId: null }],
    ['create_ai_conversation', () => commands.createAiConversation(), {}],
    ['search_notes, trimmed and without limit', () => commands.searchNotes('  闻渊 '), { query: '闻渊' }],
    ['list_trash', () => commands.listTrash(2), { page: 2, pageSize: 20 }],
    ['list_notes_by_tag', () => commands.listNotesByTag(5), { tagId: 5, page: 1, pageSize: 20 }],
    ['get_writing_trend', () => commands.getWritingTrend(), { days: 14 }],
    ['sync_list_history', () => commands.syncListHistory(), { limit: 20 }],
    ['import_selected_files to no folder', () => commands.importSelectedFiles(['/a.md'], null), { filePaths: ['/a.md'], folderId: null }],
    [
      'create_note',
      () => commands.createNote({ title: 't', content: 'c', folder_id: null }),
      { input: { title: 't', content: 'c', folder_id: null } },
    ],
    [
      'list_notes without folder or keyword',
      () => commands.listNotes({ page: 1, page_size: 20, keyword: undefined }),
      { query: { page: 1, page_size: 20 } },
    ],
    [
      'sync_webdav_pull of this computer with the stored password',
      () => commands.syncWebdavPull('merge', { url: 'https://dav/x', username: 'u' }),
      { mode: 'merge', config: { url: 'https://dav/x', username: 'u' } },
    ],
    [
      'save_note_image',
      () => commands.saveNoteImage(9, 'a.png', 'iVBORw0K'),
      { noteId: 9, fileName: 'a.png', base64Data: 'iVBORw0K' },
    ],
  ])('%s', (_, call, args) => {
    expect(sentBy(call).args).toEqual(args);
  });
});

describe('shell service bindings', () => {
  it.each([
    ['always on top', () => shellApi.setAlwaysOnTop(true), 'plugin:window|set_always_on_top', { label: 'main', value: true }],
    ['minimise', () => shellApi.minimizeWindow(), 'plugin:window|minimize', { label: 'main' }],
    ['open url', () => shellApi.openUrl('https://x'), 'plugin:opener|open_url', { url: 'https://x' }],
    ['restart', () => shellApi.restartApp(), 'plugin:process|restart', {}],
    ['update check', () => shellApi.checkUpdate(), 'plugin:updater|check', {}],
    [
      'open dialog',
      () => shellApi.openDialog({ multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] }),
      'plugin:dialog|open',
      // The channel on which the shell may ask the page to draw its own chooser.
      { options: { multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] }, chooser: { __channel__: expect.any(Number) } },
    ],
  ])('%s', (_, call, cmd, args) => {
    expect(sentBy(call)).toEqual({ cmd, args });
  });

  it('store: loads by path and yields a value only when the store has the key', async () => {
    shell.saved.set('settings.json', { themeCategory: 'dark', empty: null });
    const store = await shellApi.Store.load('settings.json');
    expect(shell.calls('plugin:store|load')[0].args).toEqual({ path: 'settings.json' });
    await expect(store.get('themeCategory')).resolves.toBe('dark');
    await expect(store.get('empty')).resolves.toBeNull();
    await expect(store.get('missing')).resolves.toBeUndefined();
    await store.set('alwaysOnTop', false);
    await store.save();
    expect(shell.saved.get('settings.json')).toEqual({ themeCategory: 'dark', empty: null, alwaysOnTop: false });
  });

  it.each([
    [null, []],
    ['/a.pdf', ['/a.pdf']],
    [['/a.pdf', '/b.pdf'], ['/a.pdf', '/b.pdf']],
  ])('an open dialog answering %j gives %j', (answer, paths) => {
    expect(shellApi.pickedPaths(answer)).toEqual(paths);
  });

  it('download and install hands progress to the caller in order through a channel', async () => {
    const seen: unknown[] = [];
    shell.on('plugin:updater|download_and_install', (a) => {
      const id = (a.onEvent as { __channel__: number }).__channel__;
      shell.push({ kind: 'channel', id, index: 1, message: { event: 'Progress', data: { chunkLength: 10 } } });
      shell.push({ kind: 'channel', id, index: 0, message: { event: 'Started', data: { contentLength: 10 } } });
      shell.push({ kind: 'channel', id, index: 2, message: { event: 'Finished' } });
      shell.push({ kind: 'channel', id, index: 3, end: true });
      expect(a.rid).toBe(7);
      return null;
    });
    await shellApi.downloadAndInstall(7, (e) => seen.push(e.event));
    expect(seen).toEqual(['Started', 'Progress', 'Finished']);
  });
});
