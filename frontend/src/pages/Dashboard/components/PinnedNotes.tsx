import { Card, Tag, theme } from 'antd';
import { Pin } from 'lucide-react';
import { useNavigate } from 'react-router';
import type { Note } from '../../../api/types';
import { formatRelativeTime } from '../../../utils/format';

/** The pinned notes among the most recent; hidden when there are none. */
export function PinnedNotes({ notes }: { notes: Note[] }) {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  if (notes.length === 0) return null;
  return (
    <Card
      size="small"
      title={
        <span className="inline-flex items-center gap-2">
          <Pin size={14} />
          置顶笔记
        </span>
      }
      styles={{ body: { padding: '4px 12px' } }}
    >
      {notes.map((note) => (
        <div
          key={note.id}
          data-note-id={note.id}
          className="flex cursor-pointer items-center justify-between gap-3"
          style={{ padding: '6px 0' }}
          onClick={() => navigate(`/notes/${note.id}`)}
        >
          <div className="flex min-w-0 items-center gap-2">
            <Pin size={12} color={token.colorWarning} className="shrink-0" />
            <span className="truncate" style={{ fontSize: 13, maxWidth: 300 }}>
              {note.title}
            </span>
            {note.is_daily ? (
              <Tag color="blue" style={{ fontSize: 10, lineHeight: '16px', padding: '0 4px', marginInlineEnd: 0 }}>
                日记
              </Tag>
            ) : null}
          </div>
          <span className="shrink-0" style={{ fontSize: 11, color: token.colorTextSecondary }}>
            {formatRelativeTime(note.updated_at)}
          </span>
        </div>
      ))}
    </Card>
  );
}
