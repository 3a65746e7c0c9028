import { Tag, theme } from 'antd';
import { Pin } from 'lucide-react';
import type { Note } from '../../../api/types';

/** The pin and the daily tag after a note's title. */
export function NoteMarkers({ note }: { note: Pick<Note, 'is_pinned' | 'is_daily'> }) {
  const { token } = theme.useToken();
  if (!note.is_pinned && !note.is_daily) return null;
  return (
    <span className="inline-flex shrink-0 items-center gap-1" style={{ marginLeft: 4 }}>
      {note.is_pinned ? <Pin size={11} color={token.colorWarning} data-marker="pinned" /> : null}
      {note.is_daily ? (
        <Tag color="blue" style={{ fontSize: 10, lineHeight: '14px', padding: '0 3px', margin: 0 }}>
          日记
        </Tag>
      ) : null}
    </span>
  );
}
