import { message } from 'antd';
import { errorText } from './bridge';

/** The error notice of a rejected call: its text unchanged, after an optional prefix ("保存失败: "). */
export function showError(reason: unknown, prefix = ''): void {
  message.error(prefix + errorText(reason));
}
