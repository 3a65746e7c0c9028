// For the tests: a back end over a few notes that filters and pages as list_notes does and
// keeps track of what went to the trash.

import type { Note, NoteQuery } from '../../api/types';
import { FakeShell, Reject } from '../../test/fakeShell';

export function fakeLibrary(notes: Note[], shell = new FakeShell()) {
  const trashed = new Set<number>();
  const live = (q: NoteQuery) =>
    notes.filter(
      (n) =>
        !trashed.has(n.id) &&
        (q.folder_id === undefined || n.folder_id === q.folder_id) &&
        (!q.keyword || n.title.includes(q.keyword)),
    );
  shell
    .on('list_notes', (a) => {
      const q = a.query as NoteQuery;
      const all = live(q);
      const size = q.page_size ?? 20;
      const page = q.page ?? 1;
      return { items: all.slice((page - 1) * size, page * size), total: all.length, page, page_size: size };
    })
    .on('delete_note', (a) => {
      const id = a.id as number;
      if (trashed.has(id)) throw new Reject(`未找到: 笔记 ${id} 不存在或已在回收站`);
      trashed.add(id);
    })
    .on('trash_all_notes', () => {
      const n = notes.filter((x) => !trashed.has(x.id)).length;
      notes.forEach((x) => trashed.add(x.id));
      return n;
    });
  return { shell, trashed };
}
