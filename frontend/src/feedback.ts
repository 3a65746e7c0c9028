import { message } from 'antd';
import type { MessageInstance } from 'antd/es/message/interface';
import { errorText } from './bridge';

/**
 * The error notice of a rejected call: its text unchanged, after an optional prefix ("保存失败: ").
 * A component inside the kit's App passes its own `notices` (App.useApp), which follow the theme.
 */
export function showError(reason: unknown, prefix = '', notices: Pick<MessageInstance, 'error'> = message): void {
  void notices.error(prefix + errorText(reason));
}
