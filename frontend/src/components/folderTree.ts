// Pure helpers of the folder tree: a guarded copy of the loaded tree, lookups by id, the
// commands a drop turns into, and the flat list the folder pickers offer.

import type { Folder, Id } from '../api/types';

export interface FolderOption {
  value: Id;
  label: string;
}

/** The folder tree depth first, each folder labelled with its ancestors' names and its own. */
export function folderOptions(tree: Folder[], parents: string[] = []): FolderOption[] {
  return tree.flatMap((folder) => {
    const path = [...parents, folder.name];
    return [{ value: folder.id, label: path.join(' / ') }, ...folderOptions(folder.children ?? [], path)];
  });
}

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

/** How many levels below the top the deepest folder lies: 0 when every folder is at the top. */
export function deepestLevel(tree: Folder[]): number {
  let deepest = 0;
  const stack: [Folder[], number][] = [[tree, 0]];
  while (stack.length) {
    const [list, level] = stack.pop()!;
    for (const folder of list) {
      if (level > deepest) deepest = level;
      if (folder.children?.length) stack.push([folder.children, level + 1]);
    }
  }
  return deepest;
}

/** The indent all levels together may take, so a deep chain keeps room for its titles. */
export const INDENT_CAP = 80;
export const INDENT_MAX = 24;
export const INDENT_MIN = 2;

/** Pixels per level: the usual step while the deepest level fits the cap, narrower below it. */
export function indentFor(deepest: number): number {
  if (deepest <= 0) return INDENT_MAX;
  return Math.max(INDENT_MIN, Math.min(INDENT_MAX, Math.floor(INDENT_CAP / deepest)));
}

export interface RowSizes {
  /** Pixels per level. */
  indent: number;
  /** What a row holds besides its indent and title: switcher, icon, gaps. */
  fixed: number;
  /** The narrowest a title is cut to; a shorter one needs only its own width. */
  minTitle: number;
  /** The width the tree has. */
  available: number;
}

/**
 * How wide the tree's rows must be: the width it has, or more when a drawn row (every ancestor
 * expanded) cannot fit its indent and its title cut to the narrowest. Only such deep rows have
 * their title measured.
 */
export function rowsWidth(tree: Folder[], expanded: ReadonlySet<string>, sizes: RowSizes, titleWidth: (name: string) => number): number {
  const { indent, fixed, minTitle, available } = sizes;
  let widest = available;
  const stack: [Folder[], number][] = [[tree, 0]];
  while (stack.length) {
    const [list, level] = stack.pop()!;
    const base = level * indent + fixed;
    for (const folder of list) {
      if (base + minTitle > widest) widest = Math.max(widest, base + Math.min(minTitle, Math.ceil(titleWidth(folder.name))));
      if (folder.children?.length && expanded.has(String(folder.id))) stack.push([folder.children, level + 1]);
    }
  }
  return widest;
}

/** The names from the top down to the folder, joined as a path; null for an unknown id. */
export function folderPath(index: Map<number, FolderPlace>, id: number): string | null {
  const names: string[] = [];
  const seen = new Set<number>();
  for (let at: number | null = id; at !== null && !seen.has(at); ) {
    const place = index.get(at);
    if (!place) break;
    seen.add(at);
    names.push(place.folder.name);
    at = place.parentId;
  }
  return names.length ? names.reverse().join(' / ') : null;
}
