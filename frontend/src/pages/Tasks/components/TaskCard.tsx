import { useState, type DragEvent } from 'react';
import { theme } from 'antd';
import { Clock } from 'lucide-react';
import type { Task } from '../../../api/types';
import { cardDue } from '../taskDates';
import { LinkKindIcon, linkText, priorityColor } from '../taskMeta';
import { CompletionToggle } from './CompletionToggle';

interface Props {
  task: Task;
  dragging: boolean;
  onToggle: (task: Task) => void;
  onEdit: (task: Task) => void;
  onDragStart: (e: DragEvent, task: Task) => void;
  onDragEnd: () => void;
}

export function TaskCard({ task, dragging, onToggle, onEdit, onDragStart, onDragEnd }: Props) {
  const { token } = theme.useToken();
  const [hover, setHover] = useState(false);
  const done = task.status === 1;
  const shown = task.links.slice(0, 2);
  const more = task.links.length - shown.length;
  return (
    <div
      draggable
      data-task-card={task.id}
      onDragStart={(e) => onDragStart(e, task)}
      onDragEnd={onDragEnd}
      onClick={() => onEdit(task)}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      className="cursor-pointer"
      style={{
        padding: '8px 10px',
        borderRadius: token.borderRadius,
        border: `1px solid ${token.colorBorderSecondary}`,
        borderLeft: `3px solid ${priorityColor(task.priority, token)}`,
        background: token.colorBgContainer,
        boxShadow: hover ? token.boxShadowTertiary : undefined,
        opacity: dragging ? 0.4 : done ? 0.5 : 1,
        transition: 'opacity 0.12s',
      }}
    >
      <div className="flex items-start gap-2">
        <span style={{ paddingTop: 2 }}>
          <CompletionToggle done={done} size={14} onToggle={() => onToggle(task)} />
        </span>
        <span
          className="min-w-0 flex-1 break-all"
          style={{ fontSize: 12, color: done ? token.colorTextTertiary : token.colorText, textDecoration: done ? 'line-through' : undefined }}
        >
          {task.title}
        </span>
      </div>
      {task.due_date ? (
        <div className="flex items-center gap-1" style={{ fontSize: 10, color: token.colorTextSecondary, marginTop: 4, paddingLeft: 22 }}>
          <Clock size={10} />
          {cardDue(task.due_date)}
        </div>
      ) : null}
      {task.links.length ? (
        <div className="flex flex-wrap items-center gap-1" style={{ marginTop: 4, paddingLeft: 22, fontSize: 10 }}>
          {shown.map((l) => (
            <span
              key={l.id}
              className="inline-flex items-center gap-1"
              style={{ padding: '0 4px', borderRadius: 4, background: token.colorFillSecondary, color: token.colorTextSecondary }}
            >
              <LinkKindIcon kind={l.kind} size={10} />
              <span className="truncate" style={{ maxWidth: 120 }}>
                {linkText(l)}
              </span>
            </span>
          ))}
          {more > 0 ? <span style={{ color: token.colorTextTertiary }}>+{more}</span> : null}
        </div>
      ) : null}
    </div>
  );
}
