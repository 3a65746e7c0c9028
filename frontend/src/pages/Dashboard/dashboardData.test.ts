import { describe, expect, it } from 'vitest';
import { useTransport } from '../../bridge';
import { FakeShell, Reject } from '../../test/fakeShell';
import { note } from '../../test/renderPage';
import { loadDashboard, todoSuffix, trendBars } from './dashboardData';

const stats = { total_notes: 8, total_folders: 2, total_tags: 3, total_links: 1, today_updated: 4, total_words: 900 };
const tasks = (urgentTodo: number, overdue: number) => ({ totalTodo: 9, totalDone: 0, urgentTodo, overdue, dueToday: 0 });

describe('trend bars', () => {
  it('scale to the busiest day, at least 2 px, faint when nothing was written', () => {
    const bars = trendBars([
      { date: '2024-05-01', note_count: 2, word_count: 500 },
      { date: '2024-05-02', note_count: 1, word_count: 5 },
      { date: '2024-05-03', note_count: 1, word_count: 0 },
      { date: '2024-05-04', note_count: 3, word_count: 250 },
    ]);
    expect(bars.map((b) => [b.label, b.height, b.opacity])).toEqual([
      ['05-01', 64, 0.7],
      ['05-02', 2, 0.7],
      ['05-03', 2, 0.15],
      ['05-04', 32, 0.7],
    ]);
    expect(bars[0].tooltip).toBe('2024-05-01: 2 篇, 500 字');
  });

  it('draw every bar 2 px high and faint when no day has words', () => {
    const bars = trendBars([
      { date: '2024-05-01', note_count: 1, word_count: 0 },
      { date: '2024-05-02', note_count: 2, word_count: 0 },
    ]);
    expect(bars.map((b) => [b.height, b.opacity])).toEqual([
      [2, 0.15],
      [2, 0.15],
    ]);
  });
});

describe('to-do suffix', () => {
  it.each([
    [tasks(3, 5), { kind: 'urgent', count: 3 }],
    [tasks(0, 5), { kind: 'overdue', count: 5 }],
    [tasks(0, 0), null],
    [null, null],
  ])('%j gives %j', (taskStats, expected) => {
    expect(todoSuffix(taskStats)).toEqual(expected);
  });
});

describe('loading the dashboard', () => {
  const shell = () => {
    const s = new FakeShell()
      .on('list_notes', () => ({
        items: [note(1), note(2, { is_pinned: true }), note(3), note(4, { is_pinned: true }), note(5)],
        total: 5,
        page: 1,
        page_size: 8,
      }))
      .on('get_dashboard_stats', () => stats)
      .on('get_writing_trend', () => [])
      .on('get_task_stats', () => tasks(1, 0));
    useTransport(s);
    return s;
  };

  it('asks for the first eight notes and two weeks, and splits pinned from recent in list order', async () => {
    const s = shell();
    const data = await loadDashboard();
    expect(s.calls('list_notes')[0].args).toEqual({ query: { page: 1, page_size: 8 } });
    expect(s.calls('get_writing_trend')[0].args).toEqual({ days: 14 });
    expect(data?.pinned.map((n) => n.id)).toEqual([2, 4]);
    expect(data?.recent.map((n) => n.id)).toEqual([1, 3, 5]);
    expect(data?.taskStats?.urgentTodo).toBe(1);
  });

  it.each(['list_notes', 'get_dashboard_stats', 'get_writing_trend'])('keeps nothing when %s fails', async (cmd) => {
    shell().on(cmd, () => {
      throw new Reject('数据库错误: disk I/O error');
    });
    expect(await loadDashboard()).toBeNull();
  });

  it('takes a failing task count as no task stats and keeps the rest', async () => {
    shell().on('get_task_stats', () => {
      throw new Reject('数据库错误: locked');
    });
    const data = await loadDashboard();
    expect(data?.taskStats).toBeNull();
    expect(data?.stats).toEqual(stats);
  });
});
