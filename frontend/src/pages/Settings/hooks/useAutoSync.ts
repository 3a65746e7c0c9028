// Automatic pushes: whether they run and every how many minutes, and the notice of each result.

import { useCallback, useState } from 'react';
import { message } from 'antd';
import { getConfig, setConfig, syncSchedulerReload } from '../../../api/commands';
import { useBackEndEvent } from '../../../components/useBackEndEvent';
import { showError } from '../../../feedback';
import { intervalOf } from '../settingsFormat';
import type { SyncRuns } from './useSyncRuns';

export function useAutoSync(runs: SyncRuns) {
  const { live, loadHistory } = runs;
  const [enabled, setEnabled] = useState(false);
  const [interval, setIntervalMin] = useState(30);
  /** What the field shows: a typed value as typed until the field is left. */
  const [shownInterval, setShownInterval] = useState<number | null>(30);

  const load = useCallback(async () => {
    const read = (key: string, fallback: string) => getConfig(key).catch(() => fallback);
    const on = await read('sync.auto_enabled', 'false');
    const minutes = intervalOf(await read('sync.auto_interval_min', '30'));
    if (!live.current) return;
    setEnabled(on === 'true');
    setIntervalMin(minutes);
    setShownInterval(minutes);
  }, [live]);

  useBackEndEvent('sync:auto-triggered', (outcome) => {
    if (outcome?.success) message.success('自动同步成功');
    else message.warning(`自动同步失败：${(outcome && 'error' in outcome && outcome.error) || '未知错误'}`);
    void loadHistory();
  });

  const changeEnabled = async (on: boolean) => {
    setEnabled(on);
    try {
      await setConfig('sync.auto_enabled', on ? 'true' : 'false');
      await syncSchedulerReload();
      message.success(on ? '已启用自动同步' : '已关闭自动同步');
    } catch (e) {
      showError(e);
    }
  };

  /** Saves what the field holds: arrows stay within their bounds, a typed number is kept as typed. */
  const changeInterval = (value: number | null) => {
    const minutes = intervalOf(value);
    setShownInterval(value);
    setIntervalMin(minutes);
    setConfig('sync.auto_interval_min', String(minutes))
      .then(() => syncSchedulerReload())
      .catch(() => {});
  };

  return {
    enabled,
    shownInterval,
    load,
    changeEnabled,
    changeInterval,
    typedInterval: (text: string) => changeInterval(text.trim() === '' || Number.isNaN(Number(text)) ? null : Number(text)),
    /** Leaving the field shows the minutes saved. */
    leaveInterval: () => setShownInterval(interval),
  };
}

export type AutoSync = ReturnType<typeof useAutoSync>;
