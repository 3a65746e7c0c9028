// The back end's events the page listens to, with their payloads. Listeners read only the
// payload; each keeps the returned function and calls it when it no longer needs the event.

import { emit, listen, type UnlistenFn } from '../bridge';
import type { ExportResult, ImportResult, SyncPushOutcome, Task, TransferProgress } from './types';

export interface BackEndEvents {
  'ai:token': string;
  'ai:error': string;
  /** The conversation id, or "cancelled". */
  'ai:done': number | string;
  'ai-write:token': string;
  'ai-write:error': string;
  'ai-write:done': string;
  'import:progress': TransferProgress;
  'import:done': ImportResult;
  'export:progress': TransferProgress;
  'export:done': ExportResult;
  /** The entry of a snapshot file export or import being written. */
  'sync:progress': TransferProgress;
  'task:reminder': Task;
  'sync:manual-push-result': SyncPushOutcome;
  'sync:auto-triggered': SyncPushOutcome;
  'tray:new-note': null;
  'tray:open-daily': null;
  'tray:open-search': null;
  'tray:check-update': null;
  'native:always-on-top-changed': boolean;
  /** The tray's 退出 or a quit signal: the page settles unsaved text, then exits. */
  'app:quit-requested': { signal: boolean };
  /** A Markdown file handed over by a second launch. */
  'open-md-file': string;
}

export function onBackEndEvent<K extends keyof BackEndEvents>(
  event: K,
  handler: (payload: BackEndEvents[K]) => void,
): Promise<UnlistenFn> {
  return listen<BackEndEvents[K]>(event, (e) => handler(e.payload));
}

/** The page's one event: its always-on-top switch, after it has set the window itself. */
export const emitAlwaysOnTopChanged = (value: boolean) => emit('ui:always-on-top-changed', value);
