import { useRef } from 'react';
import { Button, Card, Col, Row, Skeleton, theme } from 'antd';
import { useVirtualizer } from '@tanstack/react-virtual';
import type { Note, PageResult } from '../../../api/types';
import { EmptyState } from '../../../components/EmptyState';
import { useUiStore } from '../../../stores/uiStore';
import { formatRelativeTime } from '../../../utils/format';
import { cardRows } from '../notesHelpers';
import { NoteMarkers } from './NoteMarkers';
import { NoteCardActions, type NoteActionHandlers } from './NoteRowActions';

const ROW = 182;
const CARD = 170;
const MAX_BOX = 600;

export interface NoteCardsProps {
  result: PageResult<Note>;
  loading: boolean;
  excerpts: Map<number, string>;
  actions: NoteActionHandlers;
  onPage(page: number): void;
}

function NoteCard({ note, excerpt, actions }: { note: Note; excerpt: string; actions: NoteActionHandlers }) {
  const { token } = theme.useToken();
  return (
    <Card
      hoverable
      data-note-id={note.id}
      style={{ height: CARD, borderLeft: note.is_pinned ? `3px solid ${token.colorWarning}` : undefined }}
      styles={{ body: { padding: '10px 12px', height: '100%', display: 'flex', flexDirection: 'column' } }}
      onClick={() => actions.open(note)}
    >
      <div className="flex min-w-0 items-center">
        <h5 className="truncate" style={{ fontSize: 13, fontWeight: 600, margin: 0 }}>
          {note.title}
        </h5>
        <NoteMarkers note={note} />
      </div>
      {/* The space between title and footer; the clamp sits on the text inside, which keeps its own height. */}
      <div className="min-h-0 flex-1" style={{ marginTop: 6 }}>
        <div
          data-card-excerpt=""
          style={{
            overflow: 'hidden',
            fontSize: 11,
            color: token.colorTextSecondary,
            display: '-webkit-box',
            WebkitLineClamp: 3,
            WebkitBoxOrient: 'vertical',
          }}
        >
          {excerpt || '暂无内容'}
        </div>
      </div>
      <div className="flex items-center justify-between">
        <span style={{ fontSize: 10, color: token.colorTextSecondary }}>
          {formatRelativeTime(note.updated_at)}
          {note.word_count > 0 ? ` · ${note.word_count} 字` : ''}
        </span>
        <NoteCardActions note={note} actions={actions} />
      </div>
    </Card>
  );
}

/** The card view: rows of three in a virtual list, with a simple pager under it. */
export function NoteCards({ result, loading, excerpts, actions, onPage }: NoteCardsProps) {
  const openCreateModal = useUiStore((s) => s.openCreateModal);
  const scroller = useRef<HTMLDivElement>(null);
  const rows = cardRows(result.items);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW,
    overscan: 3,
    initialRect: { width: 0, height: MAX_BOX },
  });

  if (loading)
    return (
      <div className="grid grid-cols-3 gap-3" data-testid="cards-loading">
        {[0, 1, 2].map((i) => (
          <Card key={i} style={{ height: CARD }}>
            <Skeleton active paragraph={{ rows: 3 }} />
          </Card>
        ))}
      </div>
    );
  if (rows.length === 0) return <EmptyState description="暂无笔记" actionText="创建第一篇笔记" onAction={openCreateModal} />;

  const pages = Math.ceil(result.total / result.page_size);
  return (
    <div>
      <div ref={scroller} style={{ height: Math.min(ROW * rows.length, MAX_BOX), overflow: 'auto' }}>
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={item.key}
              style={{ position: 'absolute', top: 0, left: 0, width: '100%', height: item.size, transform: `translateY(${item.start}px)` }}
            >
              <Row gutter={[12, 12]}>
                {rows[item.index].map((note) => (
                  <Col key={note.id} xs={24} sm={12} md={8}>
                    <NoteCard note={note} excerpt={excerpts.get(note.id) ?? ''} actions={actions} />
                  </Col>
                ))}
              </Row>
            </div>
          ))}
        </div>
      </div>
      {result.total > result.page_size ? (
        <div className="mt-3 flex items-center justify-center gap-3">
          <Button size="small" disabled={result.page <= 1} onClick={() => onPage(result.page - 1)}>
            上一页
          </Button>
          <span data-testid="card-pager">
            {result.page} / {pages}
          </span>
          <Button size="small" disabled={result.page >= pages} onClick={() => onPage(result.page + 1)}>
            下一页
          </Button>
        </div>
      ) : null}
    </div>
  );
}
