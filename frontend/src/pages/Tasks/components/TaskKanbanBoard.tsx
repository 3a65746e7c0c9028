import { useState, type DragEvent } from 'react';
import { theme, type GlobalToken } from 'antd';
import { Plus } from 'lucide-react';
import type { Task } from '../../../api/types';
import { PRIORITIES } from '../taskMeta';
import { TaskCard } from './TaskCard';

interface Props {
  tasks: Task[];
  onToggle: (task: Task) => void;
  onEdit: (task: Task) => void;
  onCreate: (priority: number) => void;
  /** A task dropped on a column, by the text of the drag data. */
  onDrop: (dragged: string, priority: number) => void;
}

function columnLook(priority: number, token: GlobalToken) {
  if (priority === 0) return { background: token.colorErrorBg, border: token.colorErrorBorder, accent: token.colorError };
  if (priority === 1) return { background: token.colorPrimaryBg, border: token.colorPrimaryBorder, accent: token.colorPrimary };
  return { background: token.colorFillSecondary, border: token.colorBorderSecondary, accent: token.colorTextSecondary };
}

/** The open tasks in three columns by priority; a card dropped on a column takes its priority. */
export function TaskKanbanBoard({ tasks, onToggle, onEdit, onCreate, onDrop }: Props) {
  const { token } = theme.useToken();
  const [draggingId, setDraggingId] = useState<number | null>(null);
  const [over, setOver] = useState<number | null>(null);

  const startDrag = (e: DragEvent, task: Task) => {
    e.dataTransfer.setData('text/plain', String(task.id));
    e.dataTransfer.effectAllowed = 'move';
    setDraggingId(task.id);
  };
  const endDrag = () => {
    setDraggingId(null);
    setOver(null);
  };

  return (
    <div className="grid grid-cols-3 gap-3" data-kanban="">
      {PRIORITIES.map(({ value, label }) => {
        const look = columnLook(value, token);
        const column = tasks.filter((t) => t.priority === value);
        const hot = over === value;
        return (
          <div
            key={value}
            data-kanban-column={value}
            className="flex flex-col"
            style={{
              minHeight: 300,
              borderRadius: token.borderRadiusLG,
              background: look.background,
              border: `${hot ? 1.5 : 1}px solid ${hot ? look.accent : look.border}`,
            }}
            onDragOver={(e) => {
              e.preventDefault();
              e.dataTransfer.dropEffect = 'move';
              if (over !== value) setOver(value);
            }}
            onDragLeave={(e) => {
              if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOver((o) => (o === value ? null : o));
            }}
            onDrop={(e) => {
              e.preventDefault();
              const dragged = e.dataTransfer.getData('text/plain');
              endDrag();
              onDrop(dragged, value);
            }}
          >
            <div className="flex items-center gap-2" style={{ padding: '10px 12px', borderBottom: `1px solid ${look.border}` }}>
              <span className="inline-block rounded-full" style={{ width: 6, height: 6, background: look.accent }} />
              <span style={{ fontSize: 13, fontWeight: 600, color: look.accent }}>{label}</span>
              <span
                style={{ fontSize: 11, lineHeight: '16px', padding: '0 6px', borderRadius: 8, background: token.colorBgContainer, color: token.colorTextSecondary }}
              >
                {column.length}
              </span>
              <button
                type="button"
                title={`新建${label}任务`}
                aria-label={`新建${label}任务`}
                onClick={() => onCreate(value)}
                className="ml-auto flex cursor-pointer items-center border-0 bg-transparent p-0"
                style={{ color: look.accent }}
              >
                <Plus size={16} />
              </button>
            </div>
            <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto" style={{ padding: 10 }}>
              {column.length ? (
                column.map((t) => (
                  <TaskCard
                    key={t.id}
                    task={t}
                    dragging={draggingId === t.id}
                    onToggle={onToggle}
                    onEdit={onEdit}
                    onDragStart={startDrag}
                    onDragEnd={endDrag}
                  />
                ))
              ) : (
                <div
                  className="flex flex-1 items-center justify-center text-center"
                  style={{ border: `1px dashed ${look.border}`, borderRadius: token.borderRadius, fontSize: 12, color: token.colorTextTertiary, padding: 16 }}
                >
                  {hot ? '松开鼠标把任务改为此紧急度' : '拖任务到此，或点 + 新建'}
                </div>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
