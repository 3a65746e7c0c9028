// A save that found the note changed elsewhere after its edit began: the user picks which version
// stays.

import type { MessageInstance } from 'antd/es/message/interface';
import { createNote, getNote, updateNote } from '../../../api/commands';
import type { Id, Note, NoteInput } from '../../../api/types';
import { askConflict } from '../../../components/draftQuestions';
import { showError } from '../../../feedback';
import { dropDraft, noteDraftKey } from '../../../stores/draftStore';
import { useTabStore } from '../../../stores/tabStore';
import { untitled } from '../noteText';

/**
 * - `{ saved }`: this page's text was written over the stored version.
 * - 'stored': this page's text was given up (or now lives in a copy); the stored version is to
 *   be shown, and the draft and the tab's mark are cleared already.
 * - null: nothing changed (cancelled, or a failure that was shown).
 */
export type ConflictOutcome = { saved: Note } | 'stored' | null;

export async function settleConflict(id: Id, mine: NoteInput, message: MessageInstance): Promise<ConflictOutcome> {
  let theirs: Note;
  try {
    theirs = await getNote(id);
  } catch (e) {
    showError(e, '', message);
    return null;
  }
  const answer = await askConflict(`「${untitled(theirs.title)}」`, theirs, mine);
  if (answer === 'cancel') return null;
  if (answer === 'mine') {
    try {
      return { saved: await updateNote(id, mine, { title: theirs.title, content: theirs.content }) };
    } catch (e) {
      showError(e, '', message);
      return null;
    }
  }
  if (answer === 'copy') {
    try {
      const copy = await createNote({ title: mine.title, content: mine.content, folder_id: mine.folder_id });
      useTabStore.getState().openTab({ id: copy.id, title: copy.title }, { background: true });
      message.success(`已另存为新笔记「${copy.title}」`);
    } catch (e) {
      showError(e, '', message);
      return null;
    }
  }
  void dropDraft(noteDraftKey(id));
  const tabs = useTabStore.getState();
  tabs.setTabDirty(id, false);
  tabs.updateTabTitle(id, untitled(theirs.title));
  return 'stored';
}
