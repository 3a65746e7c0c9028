// What in the library has changed, as one counter per kind of data. The command bindings bump
// the counters after a mutating command succeeds and the back end's events bump them for changes
// made elsewhere; every view that shows library data reloads when a counter it reads moves. So a
// folder made in the tree reaches the editor's picker, an import reaches the dashboard, and no
// page needs to know which other page made the change.

import { create } from 'zustand';
import { onBackEndEvent } from '../api/events';

/**
 * - folders: names, nesting or order of folders
 * - notes: notes made, edited, moved, trashed or restored (and with them every count of notes)
 * - tags: tags and which notes carry them
 * - tasks: tasks, their state and reminders
 * - bulk: many existing notes may have been rewritten at once (a pull or a snapshot import), so
 *   what holds copies of note titles, such as the tab strip, reads them again
 */
export type LibraryTopic = 'folders' | 'notes' | 'tags' | 'tasks' | 'bulk';

export const ALL_TOPICS: readonly LibraryTopic[] = ['folders', 'notes', 'tags', 'tasks', 'bulk'];

interface LibraryState {
  versions: Record<LibraryTopic, number>;
}

export const useLibraryStore = create<LibraryState>()(() => ({
  versions: { folders: 0, notes: 0, tags: 0, tasks: 0, bulk: 0 },
}));

/** After a change is passed on, further ones within this many milliseconds go as one. */
export const BURST_MS = 100;

let pending = new Set<LibraryTopic>();
let burst: ReturnType<typeof setTimeout> | null = null;
let burstAt = 0;

function publish(topics: Iterable<LibraryTopic>) {
  useLibraryStore.setState((s) => {
    const versions = { ...s.versions };
    for (const t of topics) versions[t]++;
    return { versions };
  });
}

function endBurst() {
  burst = null;
  if (pending.size === 0) return;
  const topics = pending;
  pending = new Set();
  publish(topics);
  startBurst();
}

function startBurst() {
  burstAt = Date.now();
  burst = setTimeout(endBurst, BURST_MS);
}

/**
 * Marks the topics as changed: every view reading one of them reloads. A single change is passed
 * on at once; a run of them (a list moved to the trash note by note) reaches the views at most
 * once per burst window, the last one always included.
 */
export function libraryChanged(topics: readonly LibraryTopic[]): void {
  if (topics.length === 0) return;
  // A window long past whose timer never ran (a suspended page, a test's clock) ends here.
  if (burst !== null && Date.now() - burstAt > 10 * BURST_MS) {
    clearTimeout(burst);
    burst = null;
    for (const t of pending) if (!topics.includes(t)) topics = [...topics, t];
    pending = new Set();
  }
  if (burst === null) {
    publish(topics);
    startBurst();
    return;
  }
  for (const t of topics) pending.add(t);
}

/**
 * A number that moves whenever one of the topics changes; a view puts it among the dependencies
 * of the effect that loads its data.
 */
export function useLibraryVersion(...topics: LibraryTopic[]): number {
  return useLibraryStore((s) => topics.reduce((sum, t) => sum + s.versions[t], 0));
}

/**
 * Wraps a command binding so that its success marks the topics as changed. A failed command
 * changes nothing that the views show, or too little to be worth a reload.
 */
export function changes<A extends unknown[], R>(
  topics: readonly LibraryTopic[],
  binding: (...args: A) => Promise<R>,
): (...args: A) => Promise<R> {
  return async (...args: A) => {
    const result = await binding(...args);
    libraryChanged(topics);
    return result;
  };
}

/**
 * Changes the back end makes on its own: a finished import and a reminder that has fired (it
 * marks its task as reminded). Returns the function that stops listening.
 */
export async function watchBackEndChanges(): Promise<() => void> {
  const offs = await Promise.all([
    onBackEndEvent('import:done', () => libraryChanged(['folders', 'notes', 'tags'])),
    onBackEndEvent('task:reminder', () => libraryChanged(['tasks'])),
  ]);
  return () => offs.forEach((off) => off());
}
