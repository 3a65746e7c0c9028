import { describe, expect, it } from 'vitest';
import type { Folder } from '../api/types';
import { allKeys, deepestLevel, folderOptions, folderPath, guardTree, indentFor, indexTree, isWithin, planDrop, rowsWidth } from './folderTree';

const f = (id: number, children: Folder[] = []): Folder => ({
  id,
  name: `f${id}`,
  parent_id: null,
  sort_order: 0,
  children,
  note_count: 0,
});

// 1 [11, 12 [121]], 2, 3
const tree = () => [f(1, [f(11), f(12, [f(121)])]), f(2), f(3)];

describe('guarding the loaded tree', () => {
  it('keeps every folder once when an id repeats below itself or elsewhere', () => {
    const looped = f(1, [f(2, [f(1, [f(3)])])]);
    const guarded = guardTree([looped, f(2), f(4)]);
    expect([...indexTree(guarded).keys()].sort()).toEqual([1, 2, 4]);
    expect(allKeys(guarded)).toEqual(['1']);
    expect(guarded.map((x) => x.id)).toEqual([1, 4]);
  });

  it('walks a deep chain without recursion limits', () => {
    let node = f(5000);
    for (let id = 4999; id >= 1; id--) node = f(id, [node]);
    const index = indexTree(guardTree([node]));
    expect(index.size).toBe(5000);
    expect(index.get(5000)?.parentId).toBe(4999);
    expect(isWithin(index, 5000, 1)).toBe(true);
    expect(isWithin(index, 1, 5000)).toBe(false);
  });
});

describe('a drop', () => {
  it.each([
    {
      name: 'onto another top-level folder makes it that folder’s first child',
      drag: 2, target: 1, at: 'onto' as const,
      plan: { move: { id: 2, newParentId: 1 }, order: [2, 11, 12] },
    },
    {
      name: 'onto its own parent moves it first among its siblings without a move',
      drag: 12, target: 1, at: 'onto' as const,
      plan: { move: null, order: [12, 11] },
    },
    {
      name: 'into the gap above the first top-level folder moves it to the top level first',
      drag: 121, target: 1, at: 'above' as const,
      plan: { move: { id: 121, newParentId: null }, order: [121, 1, 2, 3] },
    },
    {
      name: 'below a sibling reorders without a move',
      drag: 1, target: 3, at: 'below' as const,
      plan: { move: null, order: [2, 3, 1] },
    },
    {
      name: 'above a folder of another parent moves it there',
      drag: 3, target: 12, at: 'above' as const,
      plan: { move: { id: 3, newParentId: 1 }, order: [11, 3, 12] },
    },
  ])('$name', ({ drag, target, at, plan }) => {
    expect(planDrop(tree(), drag, target, at)).toEqual(plan);
  });

  it.each([
    [1, 1],
    [1, 99],
    [99, 1],
  ])('of %i onto %i sends nothing', (drag, target) => {
    expect(planDrop(tree(), drag, target, 'onto')).toBeNull();
  });
});

describe('deep trees in a narrow sidebar', () => {
  const chain = (depth: number) => {
    let node = f(depth);
    for (let id = depth - 1; id >= 1; id--) node = f(id, [node]);
    return [node];
  };

  it.each([
    ['a flat list', [f(1), f(2)], 0, 24],
    ['the sample tree', tree(), 2, 24],
    ['a 7-level chain', chain(7), 6, 13],
    ['a 40-level chain', chain(40), 39, 2],
    ['a 5000-level chain', chain(5000), 4999, 2],
  ])('%s: deepest level and step per level', (_, folders, deepest, indent) => {
    expect(deepestLevel(folders)).toBe(deepest);
    expect(indentFor(deepest)).toBe(indent);
    // The indent stays within the cap down to the floor of the step.
    if (indent > 2) expect(deepest * indent).toBeLessThanOrEqual(80);
  });

  // Rows of 10 px per level and 50 px besides, titles cut to 80 px, in a tree 200 px wide: a row
  // below level 7 cannot hold a title of 80 px. Each name is ten times its number wide.
  const sizes = { indent: 10, fixed: 50, minTitle: 80, available: 200 };
  const wide = (name: string) => 10 * Number(name.slice(1));
  /** Folders 11, 12, … nested `levels` deep, ending with folder `last`: all of them expanded. */
  const nested = (levels: number, last: number) => {
    let node = f(last);
    for (let level = levels - 1; level >= 1; level--) node = f(10 + level, [node]);
    return { folders: [node], open: Array.from({ length: levels - 1 }, (_, i) => String(11 + i)) };
  };
  it.each([
    ['shallow rows fit', { folders: [f(1, [f(2)])], open: ['1'] }, 200],
    ['a deep row with a short title fits', nested(9, 2), 200],
    ['a deep row whose title just fits', nested(9, 7), 200],
    ['a deep row with a long title takes its indent and the cut title', nested(9, 75), 210],
    ['the deepest row decides', nested(11, 75), 230],
    ['a folded chain counts only down to its fold', { folders: chain(40), open: ['1', '2'] }, 200],
  ])("the rows' width: %s", (_, { folders, open }, width) => {
    expect(rowsWidth(folders, new Set(open), sizes, wide)).toBe(width);
  });

  it('names the full path from the top, and nothing for an unknown folder', () => {
    const index = indexTree(tree());
    expect(folderPath(index, 121)).toBe('f1 / f12 / f121');
    expect(folderPath(index, 2)).toBe('f2');
    expect(folderPath(index, 99)).toBeNull();
  });
});

const folder = (id: number, name: string, children: Folder[] = []): Folder => ({ ...f(id, children), name });

describe('folder options', () => {
  it('lists parents before their children, depth first, with the path as label', () => {
    const tree = [folder(1, '工作', [folder(2, '周报', [folder(3, '2024')]), folder(4, '会议')]), folder(5, '生活')];
    expect(folderOptions(tree)).toEqual([
      { label: '工作', value: 1 },
      { label: '工作 / 周报', value: 2 },
      { label: '工作 / 周报 / 2024', value: 3 },
      { label: '工作 / 会议', value: 4 },
      { label: '生活', value: 5 },
    ]);
  });

  it('walks the tree depth first and labels each folder with its ancestors', () => {
    const tree = [folder(1, 'A', [folder(2, 'B', [folder(3, 'C')]), folder(4, 'D')]), folder(5, 'E')];
    expect(folderOptions(tree)).toEqual([
      { value: 1, label: 'A' },
      { value: 2, label: 'A / B' },
      { value: 3, label: 'A / B / C' },
      { value: 4, label: 'A / D' },
      { value: 5, label: 'E' },
    ]);
  });
});
