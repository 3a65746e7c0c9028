import { beforeEach, describe, expect, it } from 'vitest';
import { useTabStore } from './tabStore';

const store = () => useTabStore.getState();
const ids = () => store().tabs.map((t) => t.id);

function openAll(list: number[], active: number) {
  for (const id of list) store().openTab({ id, title: `n${id}` });
  store().openTab({ id: active, title: `n${active}` });
}

beforeEach(() => store().closeAllTabs());

describe('tabStore', () => {
  it('reopening a tab keeps its place and dirty mark and takes the new title and type', () => {
    openAll([1, 2, 3], 3);
    store().setTabDirty(1, true);
    store().openTab({ id: 1, title: 'renamed', sourceFileType: 'docx' });
    expect(ids()).toEqual([1, 2, 3]);
    expect(store().tabs[0]).toEqual({ id: 1, title: 'renamed', sourceFileType: 'docx', dirty: true });
    expect(store().activeId).toBe(1);
  });

  it('a background open leaves the active tab alone', () => {
    openAll([1, 2], 1);
    store().openTab({ id: 9, title: 'x' }, { background: true });
    expect(ids()).toEqual([1, 2, 9]);
    expect(store().activeId).toBe(1);
  });

  it.each([
    { name: 'active last tab goes to its left neighbour', tabs: [1, 2, 3], active: 3, close: 3, want: 2 },
    { name: 'active middle tab goes to its right neighbour', tabs: [1, 2, 3], active: 2, close: 2, want: 3 },
    { name: 'closing another tab keeps the active one', tabs: [1, 2, 3], active: 3, close: 1, want: 3 },
    { name: 'closing the only tab leaves none', tabs: [1], active: 1, close: 1, want: null },
    { name: 'an id that is not open changes nothing', tabs: [1, 2], active: 2, close: 7, want: 2 },
  ])('closeTab: $name', ({ tabs, active, close, want }) => {
    openAll(tabs, active);
    expect(store().closeTab(close)).toBe(want);
    expect(store().activeId).toBe(want);
  });

  it.each([
    { close: [3], want: 2 },
    { close: [1, 3], want: 2 },
    { close: [3, 4, 5], want: 1 },
    { close: [1, 2, 3, 4, 5], want: null },
    { close: [4], want: 3 },
  ])('closeTabsByIds $close with C active gives $want', ({ close, want }) => {
    openAll([1, 2, 3, 4, 5], 3);
    expect(store().closeTabsByIds(close)).toBe(want);
    expect(ids()).toEqual([1, 2, 3, 4, 5].filter((i) => !close.includes(i)));
  });

  it('closeOtherTabs keeps and activates the given tab only when it is open', () => {
    openAll([1, 2, 3], 1);
    store().closeOtherTabs(8);
    expect(ids()).toEqual([1, 2, 3]);
    store().closeOtherTabs(2);
    expect(ids()).toEqual([2]);
    expect(store().activeId).toBe(2);
  });

  it('closeTabsToRight keeps a surviving active tab, else activates the given one', () => {
    openAll([1, 2, 3, 4], 1);
    store().closeTabsToRight(2);
    expect(ids()).toEqual([1, 2]);
    expect(store().activeId).toBe(1);
    openAll([3, 4], 4);
    store().closeTabsToRight(1);
    expect(ids()).toEqual([1]);
    expect(store().activeId).toBe(1);
  });

  it('title and dirty updates touch only open tabs', () => {
    openAll([1], 1);
    store().updateTabTitle(1, 'new');
    store().updateTabTitle(5, 'ghost');
    store().setTabDirty(1, true);
    expect(store().tabs).toEqual([{ id: 1, title: 'new', dirty: true }]);
  });
});
