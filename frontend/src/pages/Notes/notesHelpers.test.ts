import { describe, expect, it } from 'vitest';
import type { Folder } from '../../api/types';
import { note } from '../../test/renderPage';
import { cardRows, dayGroups, dayLabel, exportFileName, folderNames, trashAllMessage } from './notesHelpers';

describe('export file name', () => {
  it.each([
    ['a/b:c', 'a_b_c'],
    [' / ', '_'],
    ['   ', '未命名'],
    ['', '未命名'],
    ['x\\y*z?"<>|', 'x_y_z_____'],
    ['  读书笔记  ', '读书笔记'],
  ])('%j becomes %j', (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });
});

describe('folder names', () => {
  it('reaches folders at any depth', () => {
    const f = (id: number, name: string, children: Folder[] = []): Folder => ({
      id,
      name,
      parent_id: null,
      sort_order: 0,
      children,
      note_count: 0,
    });
    const names = folderNames([f(1, '工作', [f(2, '项目', [f(3, '归档')])]), f(4, '生活')]);
    expect([...names]).toEqual([
      [1, '工作'],
      [2, '项目'],
      [3, '归档'],
      [4, '生活'],
    ]);
  });
});

describe('day groups', () => {
  it('group by local date in list order', () => {
    const groups = dayGroups([
      note(1, { updated_at: '2024-05-09 23:10:00' }),
      note(2, { updated_at: '2024-05-09 00:30:00' }),
      note(3, { updated_at: '2024-05-07 12:00:00' }),
      note(4, { updated_at: '2024-05-07 08:00:00' }),
    ]);
    expect(groups.map((g) => [g.date, g.notes.map((n) => n.id)])).toEqual([
      ['2024-05-09', [1, 2]],
      ['2024-05-07', [3, 4]],
    ]);
  });

  it.each([
    ['2024-05-09', '今天'],
    ['2024-05-08', '昨天'],
    ['2024-05-07', '2024-05-07'],
    ['2024-05-10', '2024-05-10'],
  ])('%s is labelled %s on 2024-05-09 at 00:10 local time', (date, label) => {
    expect(dayLabel(date, new Date(2024, 4, 9, 0, 10))).toBe(label);
  });
});

describe('card rows', () => {
  it.each([
    [0, []],
    [2, [2]],
    [3, [3]],
    [7, [3, 3, 1]],
  ])('%i cards make rows of %j', (n, sizes) => {
    expect(cardRows(Array.from({ length: n }, (_, i) => i)).map((r) => r.length)).toEqual(sizes);
  });
});

describe('trash-all confirmation', () => {
  it.each([
    [{}, undefined, '将全部 12 篇笔记移到回收站，可在回收站中恢复或彻底删除。'],
    [{ folderId: 3 }, '项目', '将文件夹「项目」中的 12 篇笔记移到回收站，可在回收站中恢复或彻底删除。'],
    [{ keyword: 'plan ' }, undefined, '将标题包含「plan 」的 12 篇笔记移到回收站，可在回收站中恢复或彻底删除。'],
    [{ folderId: 3, keyword: '周报' }, '项目', '将文件夹「项目」中标题包含「周报」的 12 篇笔记移到回收站，可在回收站中恢复或彻底删除。'],
  ])('for %j names what goes', (filter, folder, text) => {
    expect(trashAllMessage(12, filter, folder)).toBe(text);
  });
});
