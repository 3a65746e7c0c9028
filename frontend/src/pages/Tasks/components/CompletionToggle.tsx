import type { MouseEvent } from 'react';
import { Tooltip, theme } from 'antd';
import { Check } from 'lucide-react';

/** The round completion switch of a row or a card; its press never reaches the card. */
export function CompletionToggle({ done, size, onToggle }: { done: boolean; size: number; onToggle: () => void }) {
  const { token } = theme.useToken();
  const press = (e: MouseEvent) => {
    e.stopPropagation();
    onToggle();
  };
  return (
    <Tooltip title={done ? '标记为未完成' : '标记为已完成'}>
      <button
        type="button"
        aria-label={done ? '标记为未完成' : '标记为已完成'}
        onClick={press}
        className="flex shrink-0 cursor-pointer items-center justify-center rounded-full p-0"
        style={{
          width: size,
          height: size,
          border: `1px solid ${done ? token.colorSuccess : token.colorBorder}`,
          background: done ? token.colorSuccess : 'transparent',
        }}
      >
        {done ? <Check size={size - 6} color="#fff" strokeWidth={3} /> : null}
      </button>
    </Tooltip>
  );
}
