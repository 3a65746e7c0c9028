import { Button, Tooltip, theme } from 'antd';
import { PenLine, Trash2 } from 'lucide-react';
import type { Task, TaskLink } from '../../../api/types';
import { dueBadge } from '../taskDates';
import { LinkKindIcon, linkText, PriorityDot } from '../taskMeta';
import { CompletionToggle } from './CompletionToggle';
import { DeleteConfirm } from './DeleteConfirm';

interface Props {
  task: Task;
  today: string;
  onToggle: (task: Task) => void;
  onEdit: (task: Task) => void;
  /** Whether the task was deleted. */
  onDelete: (task: Task) => Promise<boolean>;
  onOpenLink: (link: TaskLink) => void;
}

export function TaskRow({ task, today, onToggle, onEdit, onDelete, onOpenLink }: Props) {
  const { token } = theme.useToken();
  const done = task.status === 1;
  const badge = task.due_date ? dueBadge(task.due_date, today) : null;
  const chip = { fontSize: 11, lineHeight: '18px', padding: '0 6px', borderRadius: 4, whiteSpace: 'nowrap' } as const;
  return (
    <div className="group flex items-start gap-3" style={{ padding: '10px 14px' }} data-task-id={task.id}>
      <span style={{ paddingTop: 1 }}>
        <CompletionToggle done={done} size={18} onToggle={() => onToggle(task)} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 flex-wrap items-center gap-2">
          <PriorityDot priority={task.priority} opacity={done ? 0.35 : 1} />
          <span
            className="min-w-0 break-all"
            style={{
              fontSize: 13,
              fontWeight: 500,
              color: done ? token.colorTextTertiary : token.colorText,
              textDecoration: done ? 'line-through' : undefined,
            }}
          >
            {task.title}
          </span>
          {badge ? (
            <span
              data-due-badge=""
              style={{
                ...chip,
                color: badge.overdue ? token.colorError : token.colorTextSecondary,
                background: badge.overdue ? token.colorErrorBg : token.colorFillSecondary,
              }}
            >
              {badge.text}
            </span>
          ) : null}
          {task.important ? <span style={{ ...chip, color: token.colorWarning, background: token.colorWarningBg }}>重要</span> : null}
        </div>
        {task.description ? (
          <div className="truncate" style={{ fontSize: 11, color: token.colorTextSecondary, marginTop: 2 }}>
            {task.description}
          </div>
        ) : null}
        {task.links.length ? (
          <div className="flex flex-wrap gap-1" style={{ marginTop: 4 }}>
            {task.links.map((l) => (
              <Tooltip key={l.id} title={l.target}>
                <Button size="small" onClick={() => onOpenLink(l)} style={{ fontSize: 11, height: 22, paddingInline: 6 }} data-task-link={l.kind}>
                  <span className="inline-flex items-center gap-1">
                    <LinkKindIcon kind={l.kind} size={11} />
                    <span className="truncate" style={{ maxWidth: 180 }}>
                      {linkText(l)}
                    </span>
                  </span>
                </Button>
              </Tooltip>
            ))}
          </div>
        ) : null}
      </div>
      <div className="flex shrink-0 gap-1 opacity-0 group-hover:opacity-100 focus-within:opacity-100" data-row-actions="">
        <Tooltip title="编辑">
          <Button type="text" size="small" icon={<PenLine size={14} />} aria-label="编辑" onClick={() => onEdit(task)} />
        </Tooltip>
        <DeleteConfirm action={() => onDelete(task)}>
          <Button type="text" size="small" danger icon={<Trash2 size={14} />} aria-label="删除" />
        </DeleteConfirm>
      </div>
    </div>
  );
}
