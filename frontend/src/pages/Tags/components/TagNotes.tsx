import { Button, Card, Popconfirm, Spin } from 'antd';
import { FileText, Pencil, Trash2 } from 'lucide-react';
import { useNavigate } from 'react-router';
import type { Note, PageResult, Tag } from '../../../api/types';
import { EmptyState } from '../../../components/EmptyState';
import { NoteRow } from '../../../components/NoteRow';
import { htmlToPlainText } from '../../../utils/format';

const EXCERPT = 100;

export interface TagNotesProps {
  tag: Tag;
  notes: PageResult<Note>;
  loading: boolean;
  onRename(): void;
  onDelete(): Promise<void>;
}

/** The first page of the selected tag's notes, with its rename and delete actions. */
export function TagNotes({ tag, notes, loading, onRename, onDelete }: TagNotesProps) {
  const navigate = useNavigate();
  return (
    <Card
      data-testid="tag-notes"
      title={
        <span className="inline-flex items-center gap-2">
          <FileText size={16} />
          标签「{tag.name}」下的笔记
        </span>
      }
      extra={
        <span className="inline-flex items-center gap-2">
          <Button size="small" icon={<Pencil size={14} />} onClick={onRename}>
            重命名
          </Button>
          <Popconfirm title="确认删除此标签？" description="删除标签不会删除关联的笔记" onConfirm={onDelete}>
            <Button size="small" danger icon={<Trash2 size={14} />}>
              删除
            </Button>
          </Popconfirm>
        </span>
      }
    >
      <Spin spinning={loading}>
        {notes.items.length === 0 ? (
          <EmptyState description="该标签下暂无笔记" />
        ) : (
          notes.items.map((note) => (
            <NoteRow
              key={note.id}
              noteId={note.id}
              title={note.title}
              updatedAt={note.updated_at}
              excerpt={htmlToPlainText(note.content).slice(0, EXCERPT)}
              size="normal"
              divider
              onOpen={() => navigate(`/notes/${note.id}`)}
            />
          ))
        )}
      </Spin>
    </Card>
  );
}
