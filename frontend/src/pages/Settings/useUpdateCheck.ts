import { useState } from 'react';
import { message } from 'antd';
import { checkUpdate, type Update } from '../../api/shell';
import { errorText } from '../../bridge';

/**
 * The "检查更新" button of the settings and about pages: a found update is kept and opens the
 * update dialog; closing the dialog only hides it.
 */
export function useUpdateCheck() {
  const [checking, setChecking] = useState(false);
  const [update, setUpdate] = useState<Update | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);

  const check = async () => {
    setChecking(true);
    try {
      const found = await checkUpdate();
      if (found) {
        setUpdate(found);
        setDialogOpen(true);
      } else {
        message.success('当前已是最新版本');
      }
    } catch (e) {
      message.warning(`检查更新失败: ${errorText(e)}`);
    } finally {
      setChecking(false);
    }
  };

  return { checking, update, dialogOpen, check, closeDialog: () => setDialogOpen(false) };
}
