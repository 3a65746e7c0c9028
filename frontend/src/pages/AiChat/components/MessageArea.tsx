import { useEffect, useLayoutEffect, useRef } from 'react';
import { theme } from 'antd';
import { PenLine } from 'lucide-react';
import type { AiMessage } from '../../../api/types';
import type { ChatRow, Streamed } from '../chatTurn';
import { AiMessageBubble } from './AiMessageBubble';

interface Props {
  rows: readonly ChatRow[];
  /** A new list scrolls its end into view. */
  messages: readonly AiMessage[];
  /** While an answer comes, its end stays in view, a jump a draw. */
  stream: Streamed | null;
}

/** The open conversation's messages, or the prompt when it has none. */
export function MessageArea({ rows, messages, stream }: Props) {
  const { token } = theme.useToken();
  const endRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [messages]);

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (stream && area) area.scrollTop = area.scrollHeight;
  }, [stream]);

  return (
    <div ref={areaRef} className="min-h-0 flex-1 overflow-y-auto" style={{ padding: 16, background: token.colorBgLayout }} data-message-area="">
      {rows.length === 0 ? (
        <div className="flex h-full flex-col items-center justify-center gap-3" style={{ color: token.colorTextTertiary }}>
          <PenLine size={40} />
          <span style={{ fontSize: 13 }}>输入问题开始对话，AI 会参考你的笔记内容回答</span>
        </div>
      ) : (
        <>
          {rows.map((row) => (
            <AiMessageBubble key={row.key} message={row.message} known={row.known} stream={row.stream} />
          ))}
          <div ref={endRef} />
        </>
      )}
    </div>
  );
}
