// Moving a whole list to the trash. Unfiltered, the back end moves every live note in one
// command. A filtered list has no such command, so its notes are gathered page by page with the
// very filter the list was loaded with and moved one by one: nothing outside the filter goes.

import { deleteNote, listNotes, trashAllNotes } from '../../api/commands';
import type { Id, NoteQuery } from '../../api/types';
import { isFiltered, type ListFilter } from './notesHelpers';

const GATHER_PAGE = 100;
// Moves in flight at once: enough to keep the back end busy, few enough to keep the page lively.
const IN_FLIGHT = 8;

export interface TrashAllOutcome {
  /** The ids moved; null when the back end moved every live note. */
  moved: Id[] | null;
  count: number;
  /** The first failure, when some notes could not be moved. */
  failure?: unknown;
  failed: number;
}

/** The ids of every live note that matches the filter, newest change first. */
export async function gatherIds(filter: ListFilter): Promise<Id[]> {
  const ids = new Set<Id>();
  for (let page = 1; ; page++) {
    const query: NoteQuery = { page, page_size: GATHER_PAGE };
    if (filter.folderId !== undefined) query.folder_id = filter.folderId;
    if (filter.keyword) query.keyword = filter.keyword;
    const result = await listNotes(query);
    for (const n of result.items) ids.add(n.id);
    if (result.items.length < GATHER_PAGE || page * GATHER_PAGE >= result.total) break;
  }
  return [...ids];
}

/** Moves the given notes to the trash, a few at a time; a failure does not stop the others. */
export async function trashEach(ids: Id[]): Promise<TrashAllOutcome> {
  const moved: Id[] = [];
  let failure: unknown;
  let failed = 0;
  let next = 0;
  const worker = async () => {
    while (next < ids.length) {
      const id = ids[next++];
      try {
        await deleteNote(id);
        moved.push(id);
      } catch (e) {
        failed++;
        failure ??= e;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(IN_FLIGHT, ids.length) }, worker));
  return { moved, count: moved.length, failure, failed };
}

/** Moves the notes of the list shown (loaded with `filter`) to the trash. Rejects when nothing could start. */
export async function trashAll(filter: ListFilter): Promise<TrashAllOutcome> {
  if (!isFiltered(filter)) {
    const count = await trashAllNotes();
    return { moved: null, count, failed: 0 };
  }
  return trashEach(await gatherIds(filter));
}
