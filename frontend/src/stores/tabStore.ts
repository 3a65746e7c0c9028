// The open note tabs, in display order, and which one is active. Memory only: a new page load
// starts without tabs.

import { create } from 'zustand';

export interface NoteTab {
  id: number;
  title: string;
  sourceFileType?: string | null;
  dirty?: boolean;
}

export interface TabState {
  tabs: NoteTab[];
  activeId: number | null;

  /** Replaces title and type of an open tab (keeping its place and dirty mark) or appends one. */
  openTab(tab: NoteTab, options?: { background?: boolean }): void;
  /** Returns the active id afterwards. */
  closeTab(id: number): number | null;
  closeTabsByIds(ids: number[]): number | null;
  closeAllTabs(): void;
  closeOtherTabs(id: number): void;
  closeTabsToRight(id: number): void;
  updateTabTitle(id: number, title: string): void;
  setTabDirty(id: number, dirty: boolean): void;
}

export const useTabStore = create<TabState>()((set, get) => ({
  tabs: [],
  activeId: null,

  openTab(tab, options) {
    const { tabs, activeId } = get();
    const at = tabs.findIndex((t) => t.id === tab.id);
    const next =
      at >= 0
        ? tabs.map((t, i) => (i === at ? { ...t, title: tab.title, sourceFileType: tab.sourceFileType } : t))
        : [...tabs, { ...tab }];
    set({ tabs: next, activeId: options?.background ? activeId : tab.id });
  },

  closeTab(id) {
    const { tabs, activeId } = get();
    const at = tabs.findIndex((t) => t.id === id);
    if (at < 0) return activeId;
    const next = tabs.filter((t) => t.id !== id);
    let active = activeId;
    if (activeId === id) active = (next[at] ?? next[next.length - 1])?.id ?? null;
    set({ tabs: next, activeId: active });
    return active;
  },

  closeTabsByIds(ids) {
    const { tabs, activeId } = get();
    const gone = new Set(ids);
    const next = tabs.filter((t) => !gone.has(t.id));
    let active = activeId;
    if (activeId !== null && gone.has(activeId)) {
      const oldAt = tabs.findIndex((t) => t.id === activeId);
      const removed = tabs.length - next.length;
      const from = oldAt - removed;
      active = (next.find((_, i) => i >= from) ?? next[next.length - 1])?.id ?? null;
    }
    set({ tabs: next, activeId: active });
    return active;
  },

  closeAllTabs: () => set({ tabs: [], activeId: null }),

  closeOtherTabs(id) {
    const tab = get().tabs.find((t) => t.id === id);
    if (tab) set({ tabs: [tab], activeId: id });
  },

  closeTabsToRight(id) {
    const { tabs, activeId } = get();
    const at = tabs.findIndex((t) => t.id === id);
    if (at < 0) return;
    const next = tabs.slice(0, at + 1);
    set({ tabs: next, activeId: next.some((t) => t.id === activeId) ? activeId : id });
  },

  updateTabTitle(id, title) {
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, title } : t)) }));
  },

  setTabDirty(id, dirty) {
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, dirty } : t)) }));
  },
}));
