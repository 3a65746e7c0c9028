import type { KeyboardEvent } from 'react';
import { Button, Input, theme } from 'antd';
import { Send, Square } from 'lucide-react';
import { isComposing } from '../../../utils/ime';

interface Props {
  draft: string;
  onDraft: (text: string) => void;
  /** While an answer runs the box waits and "停止" takes the place of "发送". */
  busy: boolean;
  onSend: () => void;
  onStop: () => void;
}

/** The question box: Enter sends, Shift+Enter breaks the line. */
export function QuestionBox({ draft, onDraft, busy, onSend, onStop }: Props) {
  const { token } = theme.useToken();
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey || isComposing(e)) return;
    e.preventDefault();
    onSend();
  };
  return (
    <footer
      className="flex shrink-0 items-end gap-2"
      style={{ padding: '12px 16px', background: token.colorBgContainer, borderTop: `1px solid ${token.colorBorderSecondary}` }}
    >
      <Input.TextArea
        value={draft}
        onChange={(e) => onDraft(e.target.value)}
        onKeyDown={onKeyDown}
        autoSize={{ minRows: 1, maxRows: 4 }}
        placeholder="输入问题… (Enter 发送，Shift+Enter 换行)"
        disabled={busy}
      />
      {busy ? (
        <Button danger autoInsertSpace={false} icon={<Square size={14} />} onClick={onStop}>
          停止
        </Button>
      ) : (
        <Button type="primary" autoInsertSpace={false} icon={<Send size={14} />} disabled={!draft.trim()} onClick={onSend}>
          发送
        </Button>
      )}
    </footer>
  );
}
