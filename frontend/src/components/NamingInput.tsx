import { useEffect, useRef, useState, type KeyboardEvent, type SyntheticEvent } from 'react';
import { Input, type InputRef } from 'antd';
import { isComposing } from '../utils/ime';

export interface NamingInputProps {
  initial?: string;
  placeholder?: string;
  width?: number | string;
  /** Select the whole text when shown (renaming). */
  selectAll?: boolean;
  /** Commits the text as typed; the owner closes the input on success and leaves it open otherwise. */
  onCommit(text: string): Promise<void> | void;
  /** Escape: the owner closes the input and nothing is committed. */
  onCancel(): void;
}

// Keys the folder tree acts on when they bubble up to it; typing them here must not move it.
const TREE_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'Enter', ' ']);

const stop = (e: SyntheticEvent) => e.stopPropagation();


/**
 * A small naming input: Enter or leaving it commits, Escape closes it without committing (also
 * the commit its disappearance would cause). A commit in flight is not started twice.
 */
export function NamingInput({ initial = '', placeholder, width, selectAll, onCommit, onCancel }: NamingInputProps) {
  const [text, setText] = useState(initial);
  const ref = useRef<InputRef>(null);
  const cancelled = useRef(false);
  const busy = useRef(false);

  useEffect(() => {
    ref.current?.focus();
    if (selectAll) ref.current?.select();
  }, [selectAll]);

  const commit = async () => {
    if (cancelled.current || busy.current) return;
    busy.current = true;
    try {
      await onCommit(text);
    } finally {
      busy.current = false;
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (TREE_KEYS.has(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey) e.stopPropagation();
    if (isComposing(e)) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      void commit();
    } else if (e.key === 'Escape') {
      cancelled.current = true;
      onCancel();
    }
  };

  return (
    <Input
      ref={ref}
      size="small"
      value={text}
      placeholder={placeholder}
      style={{ width }}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => void commit()}
      onClick={stop}
      onMouseDown={stop}
      onDoubleClick={stop}
      onContextMenu={stop}
      onDragStart={(e) => e.preventDefault()}
    />
  );
}
