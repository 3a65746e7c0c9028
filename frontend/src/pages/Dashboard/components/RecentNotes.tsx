import { Button, Card } from 'antd';
import { ArrowRight, History } from 'lucide-react';
import { useNavigate } from 'react-router';
import type { Note } from '../../../api/types';
import { EmptyState } from '../../../components/EmptyState';
import { NoteRow } from '../../../components/NoteRow';
import { useUiStore } from '../../../stores/uiStore';
import { htmlToPlainText } from '../../../utils/format';

const SHOWN = 6;
const EXCERPT = 80;

export function RecentNotes({ notes, loading }: { notes: Note[]; loading: boolean }) {
  const navigate = useNavigate();
  const openCreateModal = useUiStore((s) => s.openCreateModal);
  return (
    <Card
      size="small"
      loading={loading}
      title={
        <span className="inline-flex items-center gap-2">
          <History size={14} />
          最近编辑
        </span>
      }
      extra={
        <Button color="primary" variant="link" size="small" onClick={() => navigate('/notes')}>
          <span className="inline-flex items-center">
            全部 <ArrowRight size={12} />
          </span>
        </Button>
      }
      styles={{ body: { padding: '4px 12px' } }}
    >
      {notes.length === 0 ? (
        <EmptyState description="还没有笔记" actionText="创建第一篇笔记" onAction={openCreateModal} />
      ) : (
        notes.slice(0, SHOWN).map((note) => (
          <NoteRow
            key={note.id}
            noteId={note.id}
            title={note.title}
            updatedAt={note.updated_at}
            excerpt={htmlToPlainText(note.content).slice(0, EXCERPT)}
            onOpen={() => navigate(`/notes/${note.id}`)}
          />
        ))
      )}
    </Card>
  );
}
