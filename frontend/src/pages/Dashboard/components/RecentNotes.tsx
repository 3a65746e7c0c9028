import { Button, Card, theme } from 'antd';
import { ArrowRight, History } from 'lucide-react';
import { useNavigate } from 'react-router';
import type { Note } from '../../../api/types';
import { EmptyState } from '../../../components/EmptyState';
import { useUiStore } from '../../../stores/uiStore';
import { formatRelativeTime, htmlToPlainText } from '../../../utils/format';

const SHOWN = 6;
const EXCERPT = 80;

export function RecentNotes({ notes, loading }: { notes: Note[]; loading: boolean }) {
  const navigate = useNavigate();
  const openCreateModal = useUiStore((s) => s.openCreateModal);
  const { token } = theme.useToken();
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
        notes.slice(0, SHOWN).map((note) => {
          const excerpt = htmlToPlainText(note.content).slice(0, EXCERPT);
          return (
            <div
              key={note.id}
              data-note-id={note.id}
              className="flex cursor-pointer items-center justify-between gap-3"
              style={{ padding: '6px 0' }}
              onClick={() => navigate(`/notes/${note.id}`)}
            >
              <div className="min-w-0">
                <div className="truncate" style={{ fontSize: 13, maxWidth: 400 }}>
                  {note.title}
                </div>
                {excerpt ? (
                  <div className="truncate" style={{ fontSize: 11, color: token.colorTextSecondary }}>
                    {excerpt}
                  </div>
                ) : null}
              </div>
              <span className="shrink-0" style={{ fontSize: 11, color: token.colorTextSecondary }}>
                {formatRelativeTime(note.updated_at)}
              </span>
            </div>
          );
        })
      )}
    </Card>
  );
}
