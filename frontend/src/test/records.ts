// Records as the back end gives them, for the page's tests.

import type { Note } from '../api/types';

/** A plain note, with `fields` over its defaults. */
export function noteRecord(fields: Pick<Note, 'id' | 'title'> & Partial<Note>): Note {
  return {
    content: '',
    folder_id: null,
    is_daily: false,
    daily_date: null,
    is_pinned: false,
    word_count: 0,
    created_at: '2024-01-01 10:00:00',
    updated_at: '2024-01-01 10:00:00',
    source_file_path: null,
    source_file_type: null,
    ...fields,
  };
}
