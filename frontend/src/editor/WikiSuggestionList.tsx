import { useEffect, useRef } from 'react';
import { theme } from 'antd';
import { FileText } from 'lucide-react';
import type { Id } from '../api/types';

export interface WikiSuggestionListProps {
  items: [Id, string][];
  /** The highlighted row. */
  selected: number;
  /** True until the first answer for the current query arrived. */
  loading: boolean;
  onHover(index: number): void;
  onChoose(index: number): void;
}

/** The "[[" suggestion popup's content: matching note titles, or "无匹配笔记". */
export function WikiSuggestionList({ items, selected, loading, onHover, onChoose }: WikiSuggestionListProps) {
  const { token } = theme.useToken();
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const row = listRef.current?.children[selected] as HTMLElement | undefined;
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const box = {
    background: token.colorBgElevated,
    border: `1px solid ${token.colorBorderSecondary}`,
    borderRadius: token.borderRadius,
    boxShadow: token.boxShadowSecondary,
  };

  if (items.length === 0) {
    if (loading) return null;
    return (
      <div style={{ ...box, padding: '8px 12px', fontSize: 13, color: token.colorTextTertiary }}>无匹配笔记</div>
    );
  }

  return (
    <div
      ref={listRef}
      role="listbox"
      style={{ ...box, padding: 4, minWidth: 240, maxHeight: 280, overflowY: 'auto' }}
    >
      {items.map(([id, title], i) => (
        <div
          key={id}
          role="option"
          aria-selected={i === selected}
          onMouseEnter={() => onHover(i)}
          onMouseDown={(e) => {
            // The editor keeps the focus.
            e.preventDefault();
            onChoose(i);
          }}
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 6,
            padding: '6px 10px',
            fontSize: 13,
            borderRadius: 4,
            cursor: 'pointer',
            color: token.colorText,
            background: i === selected ? token.controlItemBgActive : undefined,
          }}
        >
          <FileText size={14} style={{ flexShrink: 0 }} />
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{title}</span>
        </div>
      ))}
    </div>
  );
}
