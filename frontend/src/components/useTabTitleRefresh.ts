import { useEffect, useRef } from 'react';
import { getNote } from '../api/commands';
import { errorText } from '../bridge';
import { useLibraryVersion } from '../stores/libraryStore';
import { useTabStore } from '../stores/tabStore';
import { noteIsGone } from './noteGone';

/**
 * After a pull or a snapshot import has rewritten notes, the open tabs read their titles again.
 * A tab with unsaved changes keeps the title being typed. The tab of a note that has gone closes
 * (the page follows to the next tab when it showed that note) unless it holds unsaved text,
 * which stays in its tab until the user decides.
 */
export function useTabTitleRefresh(where: () => string, navigate: (to: string) => void): void {
  const version = useLibraryVersion('bulk');
  const seen = useRef(version);
  useEffect(() => {
    if (version === seen.current) return;
    seen.current = version;
    for (const tab of useTabStore.getState().tabs) {
      if (tab.dirty) continue;
      const now = () => useTabStore.getState().tabs.find((t) => t.id === tab.id);
      getNote(tab.id).then(
        (note) => {
          const open = now();
          if (open && !open.dirty && open.title !== note.title) useTabStore.getState().updateTabTitle(tab.id, note.title);
        },
        (e) => {
          const open = now();
          if (!open || open.dirty || !noteIsGone(errorText(e))) return;
          const onScreen = where() === `/notes/${tab.id}`;
          const next = useTabStore.getState().closeTab(tab.id);
          if (onScreen) navigate(next !== null ? `/notes/${next}` : '/notes');
        },
      );
    }
  }, [version, where, navigate]);
}
