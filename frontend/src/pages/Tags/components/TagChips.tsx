import { memo, startTransition, useEffect, useState } from 'react';
import { Tag as KitTag } from 'antd';
import type { Id, Tag } from '../../../api/types';

interface ChipProps {
  tag: Tag;
  selected: boolean;
  onSelect(tag: Tag): void;
}

const Chip = memo(function Chip({ tag, selected, onSelect }: ChipProps) {
  return (
    <KitTag
      data-tag-id={tag.id}
      color={selected ? 'processing' : (tag.color ?? undefined)}
      style={{ padding: '4px 12px', fontSize: 14, cursor: 'pointer', margin: 0 }}
      onClick={() => onSelect(tag)}
    >
      {tag.name}
      {/* Secondary against the chip's own colours. */}
      <span style={{ marginLeft: 4, fontSize: 12, opacity: 0.65 }}>{tag.note_count}</span>
    </KitTag>
  );
});

// Chips added per frame: a library with thousands of tags fills in over a few frames instead of
// holding the page while every chip is made at once.
const CHUNK = 300;

/** Every tag as a chip with its note count, in the order given. */
export function TagChips({ tags, selectedId, onSelect }: { tags: Tag[]; selectedId: Id | null; onSelect(tag: Tag): void }) {
  const [shown, setShown] = useState(CHUNK);
  useEffect(() => {
    if (shown >= tags.length) return;
    const frame = requestAnimationFrame(() => startTransition(() => setShown((n) => n + CHUNK)));
    return () => cancelAnimationFrame(frame);
  }, [shown, tags.length]);
  return (
    <div className="flex flex-wrap gap-2">
      {tags.slice(0, shown).map((tag) => (
        <Chip key={tag.id} tag={tag} selected={tag.id === selectedId} onSelect={onSelect} />
      ))}
    </div>
  );
}
