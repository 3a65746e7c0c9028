// A note tab and its draft: closing the tab (after its question) gives the draft up, and a tab
// opened for a draft left by an earlier run brings the draft back when the note is shown.

import type { Id } from '../../api/types';
import { askRestoreDraft } from '../../components/draftQuestions';
import { dropDraft, noteDraftKey, offerAgain, peekDraft, putDraft, takeOfferedDraft } from '../../stores/draftStore';
import { useTabStore } from '../../stores/tabStore';
import { untitled } from './noteText';

let open = new Set(useTabStore.getState().tabs.map((t) => t.id));
useTabStore.subscribe((state) => {
  const now = new Set(state.tabs.map((t) => t.id));
  for (const id of open) if (!now.has(id) && peekDraft(noteDraftKey(id))) void dropDraft(noteDraftKey(id));
  open = now;
});

/**
 * Offers back the draft an earlier run left for note `id`, when it differs from the stored
 * title and body. Resolves true once the draft is taken up as the note's unsaved text; the page
 * then loads the note again to show it.
 */
export async function offerLeftDraft(id: Id, stored: { title: string; content: string }, signal: AbortSignal): Promise<boolean> {
  const key = noteDraftKey(id);
  const left = takeOfferedDraft(key);
  if (!left) return false;
  if (left.title === stored.title && left.content === stored.content) {
    void dropDraft(key);
    return false;
  }
  const answer = await askRestoreDraft(`「${untitled(stored.title)}」`, stored, left, signal);
  if (answer === 'later') {
    offerAgain(key, left);
    return false;
  }
  if (answer === 'discard') {
    void dropDraft(key);
    return false;
  }
  putDraft(key, { title: left.title, content: left.content, base: left.base ?? stored });
  useTabStore.getState().setTabDirty(id, true);
  return true;
}
