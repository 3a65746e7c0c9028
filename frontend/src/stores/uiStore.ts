// Interface state that no single page owns. Four of its values are the user's interface
// settings; a subscription attached at creation writes them to "settings.json" whenever their
// combination changes.

import { create } from 'zustand';
import { getTaskStats } from '../api/commands';
import type { Id } from '../api/types';
import { emitAlwaysOnTopChanged } from '../api/events';
import { setAlwaysOnTop as setWindowAlwaysOnTop, Store } from '../api/shell';

export const SETTINGS_FILE = 'settings.json';

export interface UiState {
  lightTheme: string;
  darkTheme: string;
  themeCategory: string;
  sidebarCollapsed: boolean;
  focusMode: boolean;
  createModalOpen: boolean;
  /** The folder a note made in the open dialog goes into; null for none. */
  createModalFolderId: Id | null;
  urgentTodoCount: number;
  alwaysOnTop: boolean;

  activeTheme(): string;
  setLightTheme(key: string): void;
  setDarkTheme(key: string): void;
  setThemeCategory(category: string): void;
  toggleSidebar(): void;
  setFocusMode(on: boolean): void;
  openCreateModal(): void;
  /** Opens the new-note dialog for notes made in `folderId`. */
  openCreateModalIn(folderId: Id): void;
  closeCreateModal(): void;
  refreshTaskStats(): Promise<void>;
  /** Sets the window first; only when that worked the field follows and, unless skipped, the event. */
  setAlwaysOnTop(value: boolean, options?: { skipEmit?: boolean }): Promise<void>;
}

type Themed = Pick<UiState, 'lightTheme' | 'darkTheme' | 'themeCategory'>;

export function activeThemeOf(s: Themed): string {
  return s.themeCategory === 'light' ? s.lightTheme : s.darkTheme;
}

export const useUiStore = create<UiState>()((set, get) => ({
  lightTheme: 'light-glass',
  darkTheme: 'dark-starry',
  themeCategory: 'light',
  sidebarCollapsed: false,
  focusMode: false,
  createModalOpen: false,
  createModalFolderId: null,
  urgentTodoCount: 0,
  alwaysOnTop: false,

  activeTheme: () => activeThemeOf(get()),
  setLightTheme: (lightTheme) => set({ lightTheme }),
  setDarkTheme: (darkTheme) => set({ darkTheme }),
  setThemeCategory: (themeCategory) => set({ themeCategory }),
  toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
  setFocusMode: (focusMode) => set({ focusMode }),
  openCreateModal: () => set({ createModalOpen: true, createModalFolderId: null }),
  openCreateModalIn: (folderId) => set({ createModalOpen: true, createModalFolderId: folderId }),
  closeCreateModal: () => set({ createModalOpen: false }),

  async refreshTaskStats() {
    try {
      const stats = await getTaskStats();
      set({ urgentTodoCount: stats.urgentTodo });
    } catch {
      // The badge keeps its previous count.
    }
  },

  async setAlwaysOnTop(value, options) {
    try {
      await setWindowAlwaysOnTop(value);
    } catch {
      return;
    }
    set({ alwaysOnTop: value });
    if (options?.skipEmit) return;
    await emitAlwaysOnTopChanged(value).catch(() => {});
  },
}));

/** The persisted four values in file order. */
export interface Settings {
  lightTheme: string;
  darkTheme: string;
  themeCategory: string;
  alwaysOnTop: boolean;
}

function settingsOf(s: UiState): Settings {
  return { lightTheme: s.lightTheme, darkTheme: s.darkTheme, themeCategory: s.themeCategory, alwaysOnTop: s.alwaysOnTop };
}

function settingsKey(s: Settings): string {
  return [s.lightTheme, s.darkTheme, s.themeCategory, String(s.alwaysOnTop)].join('|');
}

async function writeSettings(s: Settings): Promise<void> {
  const store = await Store.load(SETTINGS_FILE);
  await store.set('lightTheme', s.lightTheme);
  await store.set('darkTheme', s.darkTheme);
  await store.set('themeCategory', s.themeCategory);
  await store.set('alwaysOnTop', s.alwaysOnTop);
  await store.save();
}

// The last combination handed to a write. It starts empty, so without a restore the first change
// of the store writes; a failed write is not retried for the same combination.
let persistedKey = '';
// Writes run one after another in the order of the changes, so the file ends with the last.
let writes: Promise<void> = Promise.resolve();
// While the stored settings are being applied, their own changes are not written back.
let restoring = false;

/**
 * Runs the restoring of the stored settings without writing any of its steps back. What it ends
 * with counts as stored: the file's values, or the defaults for what the file lacks or could not
 * apply, which the file already means. Only a later change writes.
 */
export async function restoringSettings(run: () => Promise<void>): Promise<void> {
  restoring = true;
  try {
    await run();
  } finally {
    restoring = false;
    persistedKey = settingsKey(settingsOf(useUiStore.getState()));
  }
}

useUiStore.subscribe((state) => {
  if (restoring) return;
  const settings = settingsOf(state);
  const key = settingsKey(settings);
  if (key === persistedKey) return;
  persistedKey = key;
  writes = writes.then(() => writeSettings(settings)).catch(() => {});
});

/** Resolves once every write started so far has ended. */
export function settingsWritten(): Promise<void> {
  return writes;
}
