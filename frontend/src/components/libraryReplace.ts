// The meeting point between replacing the whole library (a snapshot import or a pull) and the
// unsaved text open in the page. The sync settings call both functions around every replace;
// the drafts code answers them.

/** The replace about to happen, for the question's wording. */
export interface LibraryReplace {
  /** "导入" or "拉取". */
  kind: 'import' | 'pull';
}

/**
 * Runs before a replace is confirmed: settles unsaved drafts (kept as new notes, discarded, or the
 * replace cancelled). Resolves false when the user cancels the replace.
 */
export async function settleDraftsBeforeReplace(_replace: LibraryReplace): Promise<boolean> {
  return true;
}

/** Runs after a replace succeeded: every open editor reloads its note from the new library. */
export function libraryReplaced(): void {}
