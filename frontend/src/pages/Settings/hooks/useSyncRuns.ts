// The sync card's runs: which are under way, the progress of a snapshot file, and the history
// that each recorded run (failed ones too) adds a row to. Shared by the card's sections.

import { useCallback, useEffect, useRef, useState } from 'react';
import { message } from 'antd';
import { getDashboardStats, syncListHistory } from '../../../api/commands';
import type { SyncHistoryItem, SyncManifest, TransferProgress } from '../../../api/types';
import { useBackEndEvent } from '../../../components/useBackEndEvent';
import { showError } from '../../../feedback';

export type Busy = 'testing' | 'exporting' | 'importing' | 'pushing' | 'pulling' | 'previewing' | 'listing';

const IDLE: Record<Busy, boolean> = {
  testing: false,
  exporting: false,
  importing: false,
  pushing: false,
  pulling: false,
  previewing: false,
  listing: false,
};

/** Runs that leave a row in the history. */
const RECORDED: Busy[] = ['exporting', 'importing', 'pushing', 'pulling'];

/** The snapshot a run would bring in and this library's note count, for its confirmation. */
export interface SnapshotCounts {
  snapshot: SyncManifest;
  localNotes: number;
}

export function useSyncRuns() {
  /** False once the card is gone: late answers change nothing. */
  const live = useRef(true);
  const [busy, setBusyState] = useState(IDLE);
  const [history, setHistory] = useState<SyncHistoryItem[]>([]);
  const [fileProgress, setFileProgress] = useState<TransferProgress | null>(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const setBusy = useCallback((key: Busy, on: boolean) => {
    if (live.current) setBusyState((b) => ({ ...b, [key]: on }));
  }, []);

  const loadHistory = useCallback(
    () =>
      syncListHistory(20).then(
        (items) => live.current && setHistory(items),
        () => {},
      ),
    [],
  );

  // A snapshot file's export or import tells which entry it is at; a run's last one goes with it.
  useBackEndEvent('sync:progress', (progress) => {
    if (live.current) setFileProgress(progress);
  });

  /** Runs `work` under a busy mark; a failure is shown after `failPrefix` and rethrown. */
  const run = async (key: Busy, failPrefix: string, work: () => Promise<void>) => {
    setBusy(key, true);
    try {
      await work();
    } catch (e) {
      showError(e, failPrefix);
      throw e;
    } finally {
      setBusy(key, false);
      if (live.current && (key === 'exporting' || key === 'importing')) setFileProgress(null);
      // Failed runs are recorded too.
      if (RECORDED.includes(key)) void loadHistory();
    }
  };

  /** The snapshot and this library's note count, for the confirmation; none after a shown failure. */
  const countsFor = async (key: Busy, failPrefix: string, snapshot: () => Promise<SyncManifest | null>): Promise<SnapshotCounts | null> => {
    setBusy(key, true);
    try {
      const [m, local] = await Promise.all([snapshot(), getDashboardStats()]);
      if (!m) message.info('云端暂无快照，请先执行一次推送');
      return m ? { snapshot: m, localNotes: local.total_notes } : null;
    } catch (e) {
      showError(e, failPrefix);
      return null;
    } finally {
      setBusy(key, false);
    }
  };

  return { live, busy, setBusy, history, loadHistory, fileProgress, run, countsFor };
}

export type SyncRuns = ReturnType<typeof useSyncRuns>;
