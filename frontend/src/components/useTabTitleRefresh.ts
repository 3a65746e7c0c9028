import { useEffect, useRef } from 'react';
import { getNote } from '../api/commands';
import { useLibraryVersion } from '../stores/libraryStore';
import { useTabStore } from '../stores/tabStore';

/**
 * After a pull or a snapshot import has rewritten notes, the open tabs read their titles again.
 * A tab with unsaved changes keeps the title being typed; a note that has gone keeps its tab.
 */
export function useTabTitleRefresh(): void {
  const version = useLibraryVersion('bulk');
  const seen = useRef(version);
  useEffect(() => {
    if (version === seen.current) return;
    seen.current = version;
    for (const tab of useTabStore.getState().tabs) {
      if (tab.dirty) continue;
      getNote(tab.id).then(
        (note) => {
          const now = useTabStore.getState().tabs.find((t) => t.id === tab.id);
          if (now && !now.dirty && now.title !== note.title) useTabStore.getState().updateTabTitle(tab.id, note.title);
        },
        () => {},
      );
    }
  }, [version]);
}
