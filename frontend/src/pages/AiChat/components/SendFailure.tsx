import { Modal, message } from 'antd';
import { errorText } from '../../../bridge';

/** A failed send: a text with line breaks in the error dialog, any other as a short notice. */
export function showSendFailure(reason: unknown) {
  const text = errorText(reason) || '未知错误';
  if (!text.includes('\n')) {
    message.error(`发送失败: ${text}`);
    return;
  }
  Modal.error({
    title: 'AI 请求失败',
    width: 520,
    content: (
      <pre
        data-ai-failure=""
        style={{
          whiteSpace: 'pre-wrap',
          wordBreak: 'break-word',
          fontFamily: 'inherit',
          margin: 0,
          maxHeight: 360,
          overflow: 'auto',
        }}
      >
        {text}
      </pre>
    ),
  });
}
