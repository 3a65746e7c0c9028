// Unsaved title and body of notes whose editor was left (another note opened, another page
// shown). The tab keeps its unsaved mark, so coming back to the note brings the changes back
// instead of silently showing the stored text. A draft lives as long as its tab: closing the tab
// drops it. Memory only, like the tabs.

import { useTabStore } from '../../stores/tabStore';

export interface NoteDraft {
  title: string;
  content: string;
}

const drafts = new Map<number, NoteDraft>();

useTabStore.subscribe((state) => {
  if (!drafts.size) return;
  const open = new Set(state.tabs.filter((t) => t.dirty).map((t) => t.id));
  for (const id of drafts.keys()) if (!open.has(id)) drafts.delete(id);
});

export function keepDraft(id: number, draft: NoteDraft): void {
  if (useTabStore.getState().tabs.some((t) => t.id === id)) drafts.set(id, draft);
}

/** The draft of `id`, when its tab is still open and marked unsaved. */
export function takeDraft(id: number): NoteDraft | undefined {
  const tab = useTabStore.getState().tabs.find((t) => t.id === id);
  const draft = drafts.get(id);
  drafts.delete(id);
  return tab?.dirty ? draft : undefined;
}

/** The draft of `id` without taking it. */
export function peekDraft(id: number): NoteDraft | undefined {
  const tab = useTabStore.getState().tabs.find((t) => t.id === id);
  return tab?.dirty ? drafts.get(id) : undefined;
}

export function dropDraft(id: number): void {
  drafts.delete(id);
}
