import { useState } from 'react';
import { message } from 'antd';
import { showError } from '../../../feedback';

/**
 * The save of a settings dialog: `run` writes, shows the write's own success text and calls
 * `onSaved`; a failure is shown as "保存失败: …" and the dialog stays as it is.
 */
export function useFormSave(onSaved: () => void) {
  const [saving, setSaving] = useState(false);
  const run = async (write: () => Promise<string>) => {
    setSaving(true);
    try {
      message.success(await write());
      onSaved();
    } catch (e) {
      showError(e, '保存失败: ');
    } finally {
      setSaving(false);
    }
  };
  return { saving, run };
}
