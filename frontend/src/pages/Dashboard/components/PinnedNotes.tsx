import { Card, Tag, theme } from 'antd';
import { Pin } from 'lucide-react';
import { useNavigate } from 'react-router';
import type { Note } from '../../../api/types';
import { NoteRow } from '../../../components/NoteRow';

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
        <NoteRow
          key={note.id}
          noteId={note.id}
          title={note.title}
          updatedAt={note.updated_at}
          titleMaxWidth={300}
          onOpen={() => navigate(`/notes/${note.id}`)}
          before={<Pin size={12} color={token.colorWarning} className="shrink-0" />}
          after={
            note.is_daily ? (
              <Tag color="blue" style={{ fontSize: 10, lineHeight: '16px', padding: '0 4px', marginInlineEnd: 0 }}>
                日记
              </Tag>
            ) : null
          }
        />
      ))}
    </Card>
  );
}
