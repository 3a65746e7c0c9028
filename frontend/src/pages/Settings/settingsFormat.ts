// Pure helpers of the settings page: stored-value readings and the size and
// count texts its cards show.

import type { SyncStats, TransferProgress } from '../../api/types';
import { formatSize } from '../../components/updateProgress';

export { formatSize };

export const DEFAULT_REMINDER_TIME = '09:00';

/** A stored all-day reminder time as HH:mm; anything but HH:MM or HH:MM:SS reads as the default. */
export function reminderTimeOf(value: string | null | undefined): string {
  return value && /^\d{2}:\d{2}(:\d{2})?$/.test(value) ? value.slice(0, 5) : DEFAULT_REMINDER_TIME;
}

export const DEFAULT_INTERVAL_MIN = 30;

/** Minutes of the automatic push: text or a number; not a number, or 0, reads as 30. */
export function intervalOf(value: string | number | null | undefined): number {
  const n = typeof value === 'number' ? value : value === null || value === undefined || value.trim() === '' ? NaN : Number(value);
  if (!Number.isFinite(n) || Math.trunc(n) === 0) return DEFAULT_INTERVAL_MIN;
  return Math.trunc(n);
}

/** Bytes as megabytes with two decimals (the orphan-image texts). */
export const megabytes = (bytes: number) => (bytes / 1048576).toFixed(2);

/** Like formatSize, with gigabytes (two decimals) from 1 GiB on. */
export function storageSize(bytes: number): string {
  return bytes >= 1073741824 ? `${(bytes / 1073741824).toFixed(2)} GB` : formatSize(bytes);
}

/** Whole percent of a progress payload; 0 while the total is unknown. */
export const percentOf = (p: TransferProgress) => (p.total > 0 ? Math.round((p.current / p.total) * 100) : 0);

const STAT_ITEMS: [keyof SyncStats, string][] = [
  ['notesCount', '笔记'],
  ['foldersCount', '文件夹'],
  ['tagsCount', '标签'],
  ['imagesCount', '图片'],
  ['pdfsCount', 'PDF'],
  ['sourcesCount', 'Word'],
];

/** The texts of a sync run's statistics, from the JSON text the history keeps. */
export function syncStatsSummary(statsJson: string): string[] {
  let stats: Partial<Record<keyof SyncStats, unknown>>;
  try {
    stats = JSON.parse(statsJson);
  } catch {
    return ['（无法解析统计）'];
  }
  if (stats === null || typeof stats !== 'object' || Array.isArray(stats)) return ['（无法解析统计）'];
  const items = STAT_ITEMS.filter(([key]) => typeof stats[key] === 'number' && stats[key] !== 0).map(
    ([key, label]) => `${stats[key]} ${label}`,
  );
  const size = stats.assetsSize;
  if (typeof size === 'number' && size > 0) items.push(storageSize(size));
  return items.length > 0 ? items : ['（空快照）'];
}

/** The save dialog's suggestion for a snapshot: today's date in UTC. */
export const snapshotFileName = (now: Date) => `lorewell-backup-${now.toISOString().slice(0, 10)}.zip`;
