// The update dialog's download state, advanced by the updater's progress events.

import type { DownloadEvent } from '../api/shell';

export type UpdatePhase = 'found' | 'downloading' | 'downloaded';

export interface UpdateProgress {
  phase: UpdatePhase;
  percent: number;
  received: number;
  /** The announced size; 0 until announced. */
  total: number;
}

export const FOUND: UpdateProgress = { phase: 'found', percent: 0, received: 0, total: 0 };
export const STARTING: UpdateProgress = { phase: 'downloading', percent: 0, received: 0, total: 0 };

export function advance(state: UpdateProgress, event: DownloadEvent): UpdateProgress {
  switch (event.event) {
    case 'Started': {
      const length = event.data?.contentLength;
      return length ? { ...state, total: length } : state;
    }
    case 'Progress': {
      const received = state.received + (event.data?.chunkLength ?? 0);
      const percent = state.total > 0 ? Math.round((received / state.total) * 100) : state.percent;
      return { ...state, received, percent };
    }
    case 'Finished':
      return { ...state, phase: 'downloaded', percent: 100 };
    default:
      return state;
  }
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}
