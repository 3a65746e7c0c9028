import { useCallback, useEffect, useRef, useState } from 'react';
import { message } from 'antd';
import { errorText } from '../bridge';
import { checkUpdate, type Update } from '../api/shell';

export const FIRST_CHECK_MS = 5000;
export const CHECK_EVERY_MS = 1800000;
const MANUAL_KEY = 'tray-check-update';

/**
 * The frame's update checker: a first check soon after mount and one every half hour from the
 * mount on. An offered update stays offered for the run; closing the dialog only records its
 * version as dismissed, so the badge stays but the timer does not offer that version again.
 */
export function useUpdateChecker() {
  const [offered, setOffered] = useState<Update | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const dismissed = useRef<string | null>(null);
  const offeredRef = useRef<Update | null>(null);
  offeredRef.current = offered;

  useEffect(() => {
    const automatic = () => {
      checkUpdate().then(
        (update) => {
          if (update && update.version !== dismissed.current) setOffered(update);
        },
        () => {},
      );
    };
    const first = setTimeout(automatic, FIRST_CHECK_MS);
    const every = setInterval(automatic, CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);

  const openDialog = useCallback(() => {
    if (offeredRef.current) setDialogOpen(true);
  }, []);

  const closeDialog = useCallback(() => {
    setDialogOpen(false);
    dismissed.current = offeredRef.current?.version ?? null;
  }, []);

  const checkNow = useCallback(async () => {
    message.loading({ content: '正在检查更新…', key: MANUAL_KEY, duration: 0 });
    try {
      const update = await checkUpdate();
      if (update) {
        dismissed.current = null;
        setOffered(update);
        setDialogOpen(true);
        message.destroy(MANUAL_KEY);
      } else {
        message.success({ content: '已是最新版本', key: MANUAL_KEY });
      }
    } catch (e) {
      message.error({ content: `检查更新失败：${errorText(e)}`, key: MANUAL_KEY });
    }
  }, []);

  return { offered, dialogOpen, openDialog, closeDialog, checkNow };
}
