import { describe, expect, it } from 'vitest';
import type { Note, NoteQuery } from '../../api/types';
import { useTransport } from '../../bridge';
import { Reject } from '../../test/fakeShell';
import { note } from '../../test/renderPage';
import type { ListFilter } from './notesHelpers';
import { fakeLibrary } from './fakeLibrary';
import { trashAll } from './trashAll';

function library(notes: Note[]) {
  const lib = fakeLibrary(notes);
  useTransport(lib.shell);
  return lib;
}

// 250 notes: three pages to gather for a filter that matches them all.
const notes = Array.from({ length: 250 }, (_, i) =>
  note(i + 1, { title: i % 2 ? `plan ${i}` : `memo ${i}`, folder_id: i < 200 ? 7 : null }),
);

describe('moving a list to the trash', () => {
  it.each([
    ['a folder', { folderId: 7 }, (n: Note) => n.folder_id === 7],
    ['a keyword', { keyword: 'plan' }, (n: Note) => n.title.includes('plan')],
    ['a folder and a keyword', { folderId: 7, keyword: 'memo' }, (n: Note) => n.folder_id === 7 && n.title.includes('memo')],
  ] as [string, ListFilter, (n: Note) => boolean][])('with %s moves exactly the matching notes, one by one', async (_, filter, matches) => {
    const { shell, trashed } = library(notes.map((n) => ({ ...n })));
    const outcome = await trashAll(filter);
    const expected = notes.filter(matches).map((n) => n.id);
    expect([...trashed].sort((a, b) => a - b)).toEqual(expected);
    expect(outcome.count).toBe(expected.length);
    expect([...(outcome.moved ?? [])].sort((a, b) => a - b)).toEqual(expected);
    expect(shell.calls('trash_all_notes')).toEqual([]);
    // Every gathering page carried the same filter.
    for (const call of shell.calls('list_notes')) {
      const q = (call.args as { query: NoteQuery }).query;
      expect([q.folder_id, q.keyword]).toEqual([filter.folderId, filter.keyword]);
    }
  });

  it('without a filter lets the back end move everything at once', async () => {
    const { shell } = library(notes.map((n) => ({ ...n })));
    const outcome = await trashAll({});
    expect(outcome).toEqual({ moved: null, count: 250, failed: 0 });
    expect(shell.calls('delete_note')).toEqual([]);
  });

  it('goes on past a note that cannot be moved and reports the first failure', async () => {
    const { shell } = library(notes.slice(0, 30).map((n) => ({ ...n, folder_id: 7 })));
    shell.on('delete_note', (a) => {
      if (a.id === 5 || a.id === 9) throw new Reject(`数据库错误: note ${a.id} locked`);
    });
    const outcome = await trashAll({ folderId: 7 });
    expect(outcome.count).toBe(28);
    expect(outcome.failed).toBe(2);
    expect(outcome.failure).toBe('数据库错误: note 5 locked');
    expect(outcome.moved).not.toContain(5);
  });

  it('moves nothing when the notes cannot be gathered', async () => {
    const { shell } = library(notes.map((n) => ({ ...n })));
    shell.on('list_notes', () => {
      throw new Reject('数据库错误: busy');
    });
    await expect(trashAll({ keyword: 'plan' })).rejects.toBe('数据库错误: busy');
    expect(shell.calls('delete_note')).toEqual([]);
  });
});
