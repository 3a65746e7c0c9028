import { describe, expect, it } from 'vitest';
import { matchPages, moveHighlight } from './paletteItems';
import { enqueue, dequeue, snoozeSpan } from './reminderQueue';
import { formatSize, advance, FOUND, STARTING } from './updateProgress';
import type { Task } from '../api/types';

describe('palette pages', () => {
  it.each([
    ['', 11, '首页'],
    ['   ', 11, '首页'],
    ['ai', 2, '每日笔记,AI 助手'],
    ['AI', 2, '每日笔记,AI 助手'],
    ['待办', 0, ''],
    ['/set', 1, '设置'],
    ['f1', 1, '快捷键 (F1)'],
  ])('%j matches %i pages', (q, n, labels) => {
    const got = matchPages(q);
    expect(got).toHaveLength(n);
    if (n < 11) expect(got.map((p) => p.label).join(',')).toBe(labels);
  });

  it.each([
    [0, 11, 1, 1],
    [10, 11, 1, 0],
    [0, 11, -1, 10],
    [0, 0, 1, 0],
    [0, 0, -1, 0],
  ])('from %i of %i moving %i lands on %i', (at, count, step, want) => {
    expect(moveHighlight(at, count, step as 1 | -1)).toBe(want);
  });
});

describe('reminder queue', () => {
  const task = (id: number) => ({ id, title: `t${id}` }) as Task;

  it('holds one entry per task and removes only the one acted on', () => {
    let q = enqueue([], task(1));
    q = enqueue(q, task(2));
    q = enqueue(q, task(1));
    expect(q.map((t) => t.id)).toEqual([1, 2]);
    expect(dequeue(q, 1).map((t) => t.id)).toEqual([2]);
    expect(dequeue(dequeue(q, 1), 1).map((t) => t.id)).toEqual([2]);
  });

  it.each([
    [5, '5 分钟'],
    [59, '59 分钟'],
    [60, '1 小时'],
    [90, '2 小时'],
    [1439, '24 小时'],
    [1440, '1 天'],
    [2880, '2 天'],
  ])('%i minutes read %s', (m, text) => {
    expect(snoozeSpan(m)).toBe(text);
  });
});

describe('update download', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('%i bytes show as %s', (n, text) => {
    expect(formatSize(n)).toBe(text);
  });

  it('counts the announced size and the pieces, and finishes at 100', () => {
    let s = advance(STARTING, { event: 'Started', data: { contentLength: 400 } });
    s = advance(s, { event: 'Progress', data: { chunkLength: 100 } });
    s = advance(s, { event: 'Progress', data: { chunkLength: 33 } });
    expect(s).toEqual({ phase: 'downloading', percent: 33, received: 133, total: 400 });
    expect(advance(s, { event: 'Finished' })).toEqual({ phase: 'downloaded', percent: 100, received: 133, total: 400 });
  });

  it('keeps the bar at 0 while the size is unknown', () => {
    let s = advance(STARTING, { event: 'Started', data: { contentLength: null } });
    s = advance(s, { event: 'Progress', data: { chunkLength: 500 } });
    expect(s).toEqual({ phase: 'downloading', percent: 0, received: 500, total: 0 });
    expect(FOUND.phase).toBe('found');
  });
});
