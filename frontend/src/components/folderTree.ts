// Pure helpers of the sidebar's folder tree: a guarded copy of the loaded tree, lookups by id,
// and the commands a drop turns into.

import type { Folder } from '../api/types';

/**
 * The tree as the page draws it. A folder id seen before (a cycle or a repeat in the data) is
 * left out where it appears again, so every node has one place and the walks below end.
 */
export function guardTree(folders: Folder[]): Folder[] {
  const seen = new Set<number>();
  const copy = (list: Folder[] | undefined): Folder[] => {
    const out: Folder[] = [];
    for (const f of list ?? []) {
      if (seen.has(f.id)) continue;
      seen.add(f.id);
      out.push({ ...f, children: copy(f.children) });
    }
    return out;
  };
  return copy(folders);
}

export interface FolderPlace {
  folder: Folder;
  parentId: number | null;
}

/** Every folder of a guarded tree by id, with its parent. */
export function indexTree(tree: Folder[]): Map<number, FolderPlace> {
  const index = new Map<number, FolderPlace>();
  const stack: [Folder[], number | null][] = [[tree, null]];
  while (stack.length) {
    const [list, parentId] = stack.pop()!;
    for (const folder of list) {
      index.set(folder.id, { folder, parentId });
      if (folder.children?.length) stack.push([folder.children, folder.id]);
    }
  }
  return index;
}

/**
 * The keys of every folder at every level that has children: what "expand everything" opens.
 * Leaves stay out, so collapsing every folder leaves nothing expanded.
 */
export function allKeys(tree: Folder[]): string[] {
  return [...indexTree(tree).values()].filter((p) => p.folder.children?.length).map((p) => String(p.folder.id));
}

function childrenOf(tree: Folder[], index: Map<number, FolderPlace>, parentId: number | null): Folder[] {
  if (parentId === null) return tree;
  return index.get(parentId)?.folder.children ?? [];
}

export type DropPosition = 'onto' | 'above' | 'below';

export interface DropPlan {
  /** A move to another parent (null: the top level) that runs before the reorder. */
  move: { id: number; newParentId: number | null } | null;
  /** The complete new order of the receiving parent's children. */
  order: number[];
}

/**
 * What dropping folder `dragId` onto or beside folder `targetId` sends. Onto a folder it becomes
 * that folder's first child; beside one it takes its place among that folder's siblings.
 * Null when either folder is not in the tree or the drop is onto itself.
 */
export function planDrop(tree: Folder[], dragId: number, targetId: number, position: DropPosition): DropPlan | null {
  const index = indexTree(tree);
  const drag = index.get(dragId);
  const target = index.get(targetId);
  if (!drag || !target || dragId === targetId) return null;
  if (position === 'onto') {
    const others = childrenOf(tree, index, targetId)
      .map((f) => f.id)
      .filter((id) => id !== dragId);
    return {
      move: drag.parentId === targetId ? null : { id: dragId, newParentId: targetId },
      order: [dragId, ...others],
    };
  }
  const siblings = childrenOf(tree, index, target.parentId)
    .map((f) => f.id)
    .filter((id) => id !== dragId);
  const at = siblings.indexOf(targetId) + (position === 'below' ? 1 : 0);
  siblings.splice(at, 0, dragId);
  return {
    move: drag.parentId === target.parentId ? null : { id: dragId, newParentId: target.parentId },
    order: siblings,
  };
}

/** Whether `id` is `ancestorId` or lies below it in the drawn tree. */
export function isWithin(index: Map<number, FolderPlace>, id: number, ancestorId: number): boolean {
  const seen = new Set<number>();
  for (let at: number | null = id; at !== null && !seen.has(at); at = index.get(at)?.parentId ?? null) {
    if (at === ancestorId) return true;
    seen.add(at);
  }
  return false;
}
