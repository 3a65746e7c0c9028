import { memo, useCallback, useEffect, useLayoutEffect, useRef, type ReactNode, type RefObject } from 'react';
import { theme } from 'antd';
import { BookOpen } from 'lucide-react';
import type { AiMessage } from '../../../api/types';
import { AiMarkdown, CHUNK, type AnswerStream } from './AiMarkdown';

/** The number of notes a message's references name: null, unreadable text or no list count as none. */
export function referenceCount(references: string | null): number {
  if (!references) return 0;
  try {
    const ids: unknown = JSON.parse(references);
    return Array.isArray(ids) ? ids.length : 0;
  } catch {
    return 0;
  }
}

interface RowProps {
  mine: boolean;
  children: ReactNode;
  below?: ReactNode;
}

/** How much of its row a bubble may take. */
const BUBBLE_SHARE = 0.75;
/** Characters from which a stored answer's width is given (a streaming one's: blocks past a chunk). */
const LONG_ANSWER = 2000;

/** An avatar and a bubble; the user's row is mirrored. */
export function BubbleRow({ mine, children, below }: RowProps) {
  const { token } = theme.useToken();
  return (
    <div className={`flex gap-2 ${mine ? 'flex-row-reverse' : ''}`} style={{ marginBottom: 16 }} data-role={mine ? 'user' : 'assistant'}>
      <div
        className="flex shrink-0 items-center justify-center rounded-full"
        style={{
          width: 28,
          height: 28,
          fontSize: 12,
          fontWeight: 700,
          color: mine ? '#fff' : token.colorPrimary,
          background: mine ? token.colorPrimary : token.colorPrimaryBg,
        }}
      >
        {mine ? '我' : 'AI'}
      </div>
      <div className={`flex min-w-0 flex-col ${mine ? 'items-end' : 'items-start'}`} style={{ maxWidth: `${BUBBLE_SHARE * 100}%` }}>
        <div
          style={{
            fontSize: 13,
            lineHeight: 1.7,
            padding: '8px 12px',
            borderRadius: token.borderRadiusLG,
            maxWidth: '100%',
            overflowWrap: 'anywhere',
            ...(mine
              ? { color: '#fff', background: token.colorPrimary, whiteSpace: 'pre-wrap', textAlign: 'right' }
              : { color: token.colorText, background: token.colorBgContainer, border: `1px solid ${token.colorBorderSecondary}` }),
          }}
        >
          {children}
        </div>
        {below}
      </div>
    </div>
  );
}

interface BubbleProps {
  message: AiMessage;
  /** An answer still coming: drawn from its blocks, with the cursor while `live`. */
  stream?: AnswerStream & { live: boolean };
  /** The blocks of the message's text, when already known. */
  known?: readonly string[];
}

/**
 * A long answer's width, given once its bubble is as wide as a bubble may be: the width it has
 * anyway, but given, so that the browser does not work out again at every change how wide all
 * of its text would like to be (a frame of a long answer would cost its whole length). Let go
 * and given again when the row's width changes.
 */
function usePinnedWidth(answer: RefObject<HTMLDivElement | null>, long: boolean) {
  // The row's width it was given at; -1 when not given.
  const pinnedAt = useRef(-1);
  const check = useCallback(() => {
    const el = answer.current;
    // The answer, in its bubble, in the bubble's column, in the row.
    const row = el?.parentElement?.parentElement?.parentElement;
    if (!el || !row || (!long && pinnedAt.current < 0)) return;
    const rowWidth = long ? row.getBoundingClientRect().width : 0;
    if (rowWidth > 0 && rowWidth === pinnedAt.current) return;
    el.style.width = '';
    pinnedAt.current = -1;
    if (rowWidth > 0 && el.parentElement!.getBoundingClientRect().width >= rowWidth * BUBBLE_SHARE - 1) {
      el.style.width = `${el.getBoundingClientRect().width}px`;
      pinnedAt.current = rowWidth;
    }
  }, [answer, long]);
  useLayoutEffect(check);
  useEffect(() => {
    const row = answer.current?.parentElement?.parentElement?.parentElement;
    if (!long || !row || typeof ResizeObserver === 'undefined') return;
    const watcher = new ResizeObserver(check);
    watcher.observe(row);
    return () => watcher.disconnect();
  }, [answer, long, check]);
}

/** One message: the user's as plain text, anything else as the assistant's Markdown. */
export const AiMessageBubble = memo(function AiMessageBubble({ message, stream, known }: BubbleProps) {
  const { token } = theme.useToken();
  const mine = message.role === 'user';
  const n = referenceCount(message.references);
  const answer = useRef<HTMLDivElement>(null);
  usePinnedWidth(answer, !mine && (stream ? stream.count > CHUNK : message.content.length > LONG_ANSWER));
  const refs =
    n > 0 ? (
      <div className="flex items-center gap-1" style={{ marginTop: 4, fontSize: 12, color: token.colorTextQuaternary }} data-references={n}>
        <BookOpen size={12} />
        参考了 {n} 篇笔记
      </div>
    ) : null;
  return (
    <BubbleRow mine={mine} below={refs}>
      {mine ? (
        message.content
      ) : (
        <div ref={answer} className="ai-markdown" data-streamed-answer={stream?.live ? '' : undefined}>
          <AiMarkdown text={message.content} stream={stream} known={known} />
          {stream?.live && (
            <span
              className="inline-block animate-pulse"
              style={{ width: 6, height: 16, background: token.colorPrimary, verticalAlign: 'text-bottom' }}
              data-answer-cursor=""
            />
          )}
        </div>
      )}
    </BubbleRow>
  );
});
