import { Card, Timeline, theme } from 'antd';
import { Calendar } from 'lucide-react';
import type { Note } from '../../../api/types';
import { EmptyState } from '../../../components/EmptyState';
import { useUiStore } from '../../../stores/uiStore';
import { dayGroups, dayLabel } from '../notesHelpers';
import { NoteMarkers } from './NoteMarkers';

const EXCERPT = 100;

const dotColor = (note: Note) => (note.is_pinned ? 'gold' : note.is_daily ? 'blue' : 'gray');

export interface NotesTimelineProps {
  notes: Note[];
  loading: boolean;
  excerpts: Map<number, string>;
  onOpen(note: Note): void;
}

/** The loaded page grouped by day; no pager. */
export function NotesTimeline({ notes, loading, excerpts, onOpen }: NotesTimelineProps) {
  const { token } = theme.useToken();
  const openCreateModal = useUiStore((s) => s.openCreateModal);
  if (loading) return <Card loading style={{ height: 200 }} data-testid="timeline-loading" />;
  if (notes.length === 0) return <EmptyState description="暂无笔记" actionText="创建第一篇笔记" onAction={openCreateModal} />;
  return (
    <div className="flex flex-col gap-5" style={{ paddingLeft: 8 }}>
      {dayGroups(notes).map((group) => (
        <div key={group.date} data-day={group.date}>
          <div
            className="mb-3 flex items-center gap-2 pb-1"
            style={{ borderBottom: `1px solid ${token.colorBorderSecondary}` }}
          >
            <Calendar size={13} color={token.colorPrimary} />
            <span style={{ fontWeight: 700, fontSize: 13, color: token.colorPrimary }}>{dayLabel(group.date)}</span>
            <span style={{ fontSize: 11, color: token.colorTextSecondary }}>{group.notes.length} 篇</span>
          </div>
          <Timeline
            items={group.notes.map((note) => {
              const excerpt = (excerpts.get(note.id) ?? '').slice(0, EXCERPT);
              return {
                key: note.id,
                color: dotColor(note),
                content: (
                  <div className="group cursor-pointer" data-note-id={note.id} onClick={() => onOpen(note)}>
                    <div className="flex min-w-0 items-center">
                      <span className="truncate transition-colors group-hover:text-[var(--ant-color-primary)]" style={{ fontSize: 13 }}>
                        {note.title}
                      </span>
                      <NoteMarkers note={note} />
                      <span className="ml-auto shrink-0 pl-2" style={{ fontSize: 10, color: token.colorTextSecondary }}>
                        {note.updated_at.slice(11, 16)}
                      </span>
                    </div>
                    {excerpt ? (
                      <div className="truncate" style={{ fontSize: 11, color: token.colorTextSecondary }}>
                        {excerpt}
                      </div>
                    ) : null}
                  </div>
                ),
              };
            })}
          />
        </div>
      ))}
    </div>
  );
}
