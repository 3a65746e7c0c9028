// A note tab and its draft: closing the tab (after its question) gives the draft up, and a tab
// opened for a draft left by an earlier run brings the draft back when the note is shown.

import { dropDraft, noteDraftKey, peekDraft } from '../../stores/draftStore';
import { useTabStore } from '../../stores/tabStore';

let open = new Set(useTabStore.getState().tabs.map((t) => t.id));
useTabStore.subscribe((state) => {
  const now = new Set(state.tabs.map((t) => t.id));
  for (const id of open) if (!now.has(id) && peekDraft(noteDraftKey(id))) void dropDraft(noteDraftKey(id));
  open = now;
});
