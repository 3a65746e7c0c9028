// Pure pieces of the notes list: names, groupings and the words of its confirmation.

import type { Folder, Id, Note } from '../../api/types';
import { localDateOffset } from '../../utils/date';

const UNSAFE_IN_FILE_NAME = /[\\/:*?"<>|]/g;

/** The file name offered when exporting a note: unsafe characters become "_", "未命名" when nothing is left. */
export function exportFileName(title: string): string {
  return title.replace(UNSAFE_IN_FILE_NAME, '_').trim() || '未命名';
}

/** Every folder of the tree, at any depth, by id. */
export function folderNames(tree: Folder[]): Map<Id, string> {
  const names = new Map<Id, string>();
  const walk = (folders: Folder[]) => {
    for (const f of folders) {
      names.set(f.id, f.name);
      if (f.children?.length) walk(f.children);
    }
  };
  walk(tree);
  return names;
}

export interface DayGroup {
  date: string;
  notes: Note[];
}

/** Notes grouped by the local date of their last change; groups and notes keep list order. */
export function dayGroups(notes: Note[]): DayGroup[] {
  const groups = new Map<string, Note[]>();
  for (const n of notes) {
    const date = n.updated_at.slice(0, 10);
    const group = groups.get(date);
    if (group) group.push(n);
    else groups.set(date, [n]);
  }
  return [...groups].map(([date, list]) => ({ date, notes: list }));
}

/** "今天", "昨天" or the date itself, against the local calendar. */
export function dayLabel(date: string, now: Date = new Date()): string {
  if (date === localDateOffset(0, now)) return '今天';
  if (date === localDateOffset(-1, now)) return '昨天';
  return date;
}

/** Consecutive rows of three cards. */
export function cardRows<T>(items: T[], perRow = 3): T[][] {
  const rows: T[][] = [];
  for (let i = 0; i < items.length; i += perRow) rows.push(items.slice(i, i + perRow));
  return rows;
}

/** The filter a shown list was loaded with. */
export interface ListFilter {
  folderId?: Id;
  keyword?: string;
}

export const isFiltered = (f: ListFilter) => f.folderId !== undefined || !!f.keyword;

/** The confirmation's text: how many notes go, and which. */
export function trashAllMessage(count: number, filter: ListFilter, folderName?: string): string {
  const tail = '移到回收站，可在回收站中恢复或彻底删除。';
  if (!isFiltered(filter)) return `将全部 ${count} 篇笔记${tail}`;
  const folder = filter.folderId !== undefined ? `文件夹「${folderName ?? filter.folderId}」中` : '';
  const keyword = filter.keyword ? `标题包含「${filter.keyword}」的` : '的';
  return `将${folder}${keyword} ${count} 篇笔记${tail}`;
}
