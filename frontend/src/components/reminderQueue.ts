// The reminder dialog's queue and its texts.

import type { Task } from '../api/types';

/** Appends a reminder unless one for the same task is queued already. */
export function enqueue(queue: Task[], task: Task): Task[] {
  return queue.some((t) => t.id === task.id) ? queue : [...queue, task];
}

/** Removes the reminder of that task, and only that one. */
export function dequeue(queue: Task[], id: number): Task[] {
  return queue.filter((t) => t.id !== id);
}

/** "5 分钟", "1 小时", "2 天". */
export function snoozeSpan(minutes: number): string {
  if (minutes < 60) return `${minutes} 分钟`;
  if (minutes < 1440) return `${Math.round(minutes / 60)} 小时`;
  return `${Math.round(minutes / 1440)} 天`;
}

export const SNOOZE_CHOICES: { minutes: number; label: string }[] = [
  { minutes: 5, label: '5 分钟后' },
  { minutes: 15, label: '15 分钟后' },
  { minutes: 60, label: '1 小时后' },
];
