// Date arithmetic of the tasks page and the task editor. Dates are local calendar dates written
// YYYY-MM-DD; a due is that, or that followed by a blank and HH:mm:ss.

import dayjs, { type Dayjs } from 'dayjs';
import type { Task } from '../../api/types';

export const DATE = 'YYYY-MM-DD';
export const DATE_TIME = 'YYYY-MM-DD HH:mm:ss';

export const dayOf = (d: Dayjs): string => d.format(DATE);

/** The due's day: its first ten characters. */
export const dueDay = (due: string): string => due.slice(0, 10);

/** Whole calendar days from `from` to `to` (negative when `to` is earlier), whatever the clock change. */
export function calendarDaysBetween(from: Dayjs | string, to: Dayjs | string): number {
  const utc = (d: Dayjs | string) => {
    const [y, m, day] = (typeof d === 'string' ? d : dayOf(d)).split('-').map(Number);
    return Date.UTC(y, m - 1, day);
  };
  return Math.round((utc(to) - utc(from)) / 86400000);
}

export type TaskGroup = 'overdue' | 'today' | 'upcoming' | 'none' | 'done';

export function groupOf(task: Pick<Task, 'status' | 'due_date'>, today: string): TaskGroup {
  if (task.status === 1) return 'done';
  if (!task.due_date) return 'none';
  const day = dueDay(task.due_date);
  if (day < today) return 'overdue';
  return day === today ? 'today' : 'upcoming';
}

export interface DueBadge {
  text: string;
  overdue: boolean;
}

/** The badge of a row's due, against today's date. */
export function dueBadge(due: string, today: string): DueBadge {
  const suffix = due.length > 10 ? ` ${due.slice(11, 16)}` : '';
  const day = dueDay(due);
  const d = calendarDaysBetween(today, day);
  if (d === 0) return { text: `今天${suffix}`, overdue: false };
  if (d < 0) return { text: `逾期 ${-d} 天${suffix}`, overdue: true };
  if (d === 1) return { text: `明天${suffix}`, overdue: false };
  return { text: `${day}（${d} 天后）${suffix}`, overdue: false };
}

/** A card's due: a timed due as its date and HH:mm, a date-only one as its date. */
export const cardDue = (due: string): string => (due.length > 10 ? `${dueDay(due)} ${due.slice(11, 16)}` : dueDay(due));

/** The 42 days of a month's grid, from the Monday on or before its first day. */
export function monthGrid(month: Dayjs): string[] {
  const first = month.startOf('month');
  const start = first.subtract((first.day() + 6) % 7, 'day');
  return Array.from({ length: 42 }, (_, i) => dayOf(start.add(i, 'day')));
}

/**
 * The due after dropping a task on `day`: the day, keeping a timed due's time of day; null when
 * the task is due that day already.
 */
export function movedDue(due: string | null, day: string): string | null {
  if (due && dueDay(due) === day) return null;
  return due && due.length > 10 ? day + due.slice(10) : day;
}

/** A dragged task's id from the drag data; null unless it reads as a number other than 0. */
export function draggedId(text: string): number | null {
  const id = Number(text);
  return text.trim() !== '' && Number.isFinite(id) && id !== 0 ? id : null;
}

// The task editor

/** The due as the back end stores it: a day for an all-day task, else the day and time. */
export const dueText = (due: Dayjs, allDay: boolean): string => due.format(allDay ? DATE : DATE_TIME);

/** "本周末": this week's Saturday (weeks from Sunday), or next week's once it has passed. */
export function comingSaturday(now: Dayjs): Dayjs {
  let saturday = now.add(6 - now.day(), 'day');
  if (saturday.isBefore(now)) saturday = saturday.add(7, 'day');
  return saturday.startOf('day');
}

/** The stored all-day reminder time when it begins HH:MM, else the default. */
export function allDayTimeOf(value: unknown): string {
  return typeof value === 'string' && /^\d{2}:\d{2}/.test(value) ? value.slice(0, 5) : '09:00';
}

/** When the reminder of a due comes: all-day tasks at the all-day time of their day. */
export function reminderMoment(due: Dayjs, allDay: boolean, allDayTime: string, offsetMinutes: number): Dayjs {
  const [h, m] = allDayTime.split(':').map(Number);
  const base = allDay ? due.startOf('day').hour(h).minute(m) : due.second(0).millisecond(0);
  return base.subtract(offsetMinutes, 'minute');
}

export function formatReminderMoment(moment: Dayjs, now: Dayjs): string {
  const time = moment.format('HH:mm');
  const days = calendarDaysBetween(now, moment);
  if (days === 0) return `今天 ${time}`;
  if (days === 1) return `明天 ${time}`;
  if (days === -1) return `昨天 ${time}`;
  return `${dayOf(moment)} ${time}`;
}

/** A task's due read as a local time; none for no due or one that does not read. */
export function parseDue(due: string | null): Dayjs | null {
  if (!due) return null;
  const d = dayjs(due);
  return d.isValid() ? d : null;
}

/** A folder link's label: the path's last segment, or the whole path when it has none. */
export function folderLabel(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : path;
}
