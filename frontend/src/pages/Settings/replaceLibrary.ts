// Replacing the library with a snapshot (an import, a pull, a restore): the open tabs' unsaved
// text is settled first, the user confirms, and afterwards every open editor shows the new library.

import { confirmAction } from '../../components/confirmAction';
import { libraryReplaceEnded, libraryReplaced, settleDraftsBeforeReplace } from '../../components/libraryReplace';
import type { Ask } from './syncQuestions';

/**
 * Replaces the library with `work` once the open tabs' unsaved text is settled and `ask` (if
 * any) is confirmed (a failed run keeps the confirmation open); `answered` runs once the question
 * is over, whatever the answer. `extra` is a third answer that ends the question and runs instead.
 */
export async function replaceLibrary(
  kind: 'import' | 'pull',
  ask: Ask | null,
  work: () => Promise<void>,
  answered: () => void,
  extra?: { text: string; run: () => void },
): Promise<void> {
  if (!(await settleDraftsBeforeReplace({ kind }))) return answered();
  if (!ask) {
    try {
      await work();
    } catch {
      libraryReplaceEnded();
      return answered();
    }
    answered();
    return libraryReplaced();
  }
  confirmAction({
    ...ask,
    danger: true,
    onError: () => {},
    onCancel: () => {
      libraryReplaceEnded();
      answered();
    },
    extra: extra && {
      text: extra.text,
      run: () => {
        libraryReplaceEnded();
        answered();
        extra.run();
      },
    },
    // A failed run keeps the question open, and with it the answers about the drafts, for a retry.
    action: async () => {
      await work();
      answered();
      await libraryReplaced();
    },
  });
}
