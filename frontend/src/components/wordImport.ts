// Word files become notes in the page: the back end hands over the file's bytes (an old .doc
// converted to .docx first) and stores what the page makes of them. This module is the one entry
// the new-note dialog and the settings page's import card call.

import type { Id } from '../api/types';

export interface WordImportRow {
  sourcePath: string;
  /** Null when the file failed. */
  noteId: Id | null;
  title: string | null;
  error: string | null;
  warnings: string[];
}

/** Filled in by the .docx reader once it lands; until then every file reports so. */
export const WORD_IMPORT_UNAVAILABLE = 'Word 导入尚不可用';

/**
 * Imports the files one after another, each into a note of its own in `folderId`; never fails as
 * a whole: a file that fails gets a row with its error.
 */
export async function importWordFiles(paths: string[], folderId: Id | null = null): Promise<WordImportRow[]> {
  void folderId;
  return paths.map((sourcePath) => ({ sourcePath, noteId: null, title: null, error: WORD_IMPORT_UNAVAILABLE, warnings: [] }));
}
