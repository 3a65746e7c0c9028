// The dashboard's one load and the arithmetic of its trend bars.

import { getDashboardStats, getTaskStats, getWritingTrend, listNotes } from '../../api/commands';
import type { DailyWritingStat, DashboardStats, Note, TaskStats } from '../../api/types';

export interface DashboardData {
  pinned: Note[];
  recent: Note[];
  stats: DashboardStats;
  trend: DailyWritingStat[];
  taskStats: TaskStats | null;
}

/** The first page of notes, the counters, the trend and the task counters; null when one of the first three fails. */
export async function loadDashboard(): Promise<DashboardData | null> {
  try {
    const [page, stats, trend, taskStats] = await Promise.all([
      listNotes({ page: 1, page_size: 8 }),
      getDashboardStats(),
      getWritingTrend(14),
      getTaskStats().catch(() => null),
    ]);
    return {
      pinned: page.items.filter((n) => n.is_pinned),
      recent: page.items.filter((n) => !n.is_pinned),
      stats,
      trend,
      taskStats,
    };
  } catch {
    return null;
  }
}

export interface TrendBar {
  date: string;
  /** Month and day, the date from its sixth character on. */
  label: string;
  height: number;
  opacity: number;
  tooltip: string;
}

const BAR_SCALE = 64;
const BAR_MIN = 2;

export function trendBars(trend: DailyWritingStat[]): TrendBar[] {
  const max = Math.max(1, ...trend.map((d) => d.word_count));
  return trend.map((d) => ({
    date: d.date,
    label: d.date.slice(5),
    height: Math.max((d.word_count / max) * BAR_SCALE, BAR_MIN),
    opacity: d.word_count > 0 ? 0.7 : 0.15,
    tooltip: `${d.date}: ${d.note_count} 篇, ${d.word_count} 字`,
  }));
}

export type TodoSuffix = { kind: 'urgent'; count: number } | { kind: 'overdue'; count: number } | null;

/** What follows the to-do count: urgent tasks win over overdue ones. */
export function todoSuffix(taskStats: TaskStats | null): TodoSuffix {
  if (!taskStats) return null;
  if (taskStats.urgentTodo > 0) return { kind: 'urgent', count: taskStats.urgentTodo };
  if (taskStats.overdue > 0) return { kind: 'overdue', count: taskStats.overdue };
  return null;
}
