import { useState, type DragEvent } from 'react';
import { Button, theme } from 'antd';
import dayjs from 'dayjs';
import { ChevronLeft, ChevronRight, Inbox } from 'lucide-react';
import type { Task } from '../../../api/types';
import { dayOf, dueDay, monthGrid } from '../taskDates';
import { PRIORITIES, priorityColor } from '../taskMeta';

const WEEKDAYS = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];
const CHIPS_PER_DAY = 4;

interface Props {
  /** The loaded tasks; the grid and the unscheduled box show the open ones. */
  tasks: Task[];
  onEdit: (task: Task) => void;
  onCreateOn: (day: string) => void;
  /** A task dropped on a day, or on the unscheduled box (day null), by the text of the drag data. */
  onDrop: (dragged: string, day: string | null) => void;
}

/** A colour at about a tenth of its strength; the theme's colours are not all plain hex. */
const tint = (color: string) => `color-mix(in srgb, ${color} 10%, transparent)`;

const startDrag = (e: DragEvent, task: Task) => {
  e.dataTransfer.setData('text/plain', String(task.id));
  e.dataTransfer.effectAllowed = 'move';
};

export function TaskCalendar({ tasks, onEdit, onCreateOn, onDrop }: Props) {
  const { token } = theme.useToken();
  const [month, setMonth] = useState(() => dayjs().startOf('month'));
  const [over, setOver] = useState<string | null>(null);
  const today = dayOf(dayjs());
  const open = tasks.filter((t) => t.status === 0);
  const doneCount = tasks.length - open.length;
  const byDay = new Map<string, Task[]>();
  for (const t of open) {
    if (!t.due_date) continue;
    const day = dueDay(t.due_date);
    byDay.set(day, [...(byDay.get(day) ?? []), t]);
  }
  const unscheduled = open.filter((t) => !t.due_date);
  const shownMonth = month.format('YYYY-MM');

  const dropTarget = (key: string, day: string | null) => ({
    onDragOver: (e: DragEvent) => {
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      if (over !== key) setOver(key);
    },
    onDragLeave: (e: DragEvent) => {
      if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOver((o) => (o === key ? null : o));
    },
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      setOver(null);
      onDrop(e.dataTransfer.getData('text/plain'), day);
    },
  });

  const chip = (t: Task, filled: boolean) => (
    <div
      key={t.id}
      draggable
      title={t.title}
      data-calendar-task={t.id}
      onDragStart={(e) => startDrag(e, t)}
      onClick={(e) => {
        e.stopPropagation();
        onEdit(t);
      }}
      onDoubleClick={(e) => e.stopPropagation()}
      className="cursor-pointer truncate"
      style={{
        fontSize: 11,
        lineHeight: '18px',
        padding: '0 4px',
        borderRadius: 3,
        borderLeft: `2px solid ${priorityColor(t.priority, token)}`,
        ...(filled
          ? { background: token.colorFillSecondary, color: token.colorText, maxWidth: 200 }
          : { background: tint(priorityColor(t.priority, token)), color: priorityColor(t.priority, token) }),
      }}
    >
      {t.title}
    </div>
  );

  return (
    <div data-calendar="">
      <div className="flex flex-wrap items-center gap-2" style={{ marginBottom: 10 }}>
        <Button size="small" autoInsertSpace={false} onClick={() => setMonth(dayjs().startOf('month'))}>
          今天
        </Button>
        <Button size="small" icon={<ChevronLeft size={14} />} aria-label="上个月" onClick={() => setMonth((m) => m.subtract(1, 'month'))} />
        <Button size="small" icon={<ChevronRight size={14} />} aria-label="下个月" onClick={() => setMonth((m) => m.add(1, 'month'))} />
        <span style={{ fontSize: 15, fontWeight: 600, color: token.colorText, marginLeft: 4 }} data-calendar-month="">
          {month.year()} 年 {month.month() + 1} 月
        </span>
        <span className="ml-auto flex items-center gap-3" style={{ fontSize: 12, color: token.colorTextSecondary }} data-calendar-legend="">
          {PRIORITIES.map((p) => (
            <span key={p.value} className="inline-flex items-center">
              <span className="inline-block rounded-full" style={{ width: 8, height: 8, background: priorityColor(p.value, token) }} />
              {` ${p.label} `}
              {open.filter((t) => t.priority === p.value).length}
            </span>
          ))}
          <span style={{ color: token.colorSuccess }}>已完成 {doneCount}</span>
        </span>
      </div>

      <div className="grid grid-cols-7" style={{ gap: 4, marginBottom: 4 }}>
        {WEEKDAYS.map((w, i) => (
          <div key={w} className="text-center" style={{ fontSize: 12, color: i >= 5 ? token.colorTextTertiary : token.colorTextSecondary }}>
            {w}
          </div>
        ))}
      </div>

      <div className="grid grid-cols-7" style={{ gap: 4 }}>
        {monthGrid(month).map((day) => {
          const inMonth = day.startsWith(shownMonth);
          const isToday = day === today;
          const due = byDay.get(day) ?? [];
          return (
            <div
              key={day}
              data-day={day}
              title="双击空白可在这一天新建任务"
              onDoubleClick={() => onCreateOn(day)}
              {...dropTarget(day, day)}
              className="flex min-w-0 flex-col gap-0.5"
              style={{
                minHeight: 96,
                padding: 4,
                borderRadius: token.borderRadiusSM,
                border: `1px solid ${token.colorBorderSecondary}`,
                background: isToday ? token.colorPrimaryBg : inMonth ? undefined : token.colorFillQuaternary,
                outline: over === day ? `1.5px solid ${token.colorPrimary}` : undefined,
                outlineOffset: -1,
              }}
            >
              <div className="flex items-center gap-1" style={{ fontSize: 12, fontWeight: 700, color: inMonth ? token.colorText : token.colorTextQuaternary }}>
                {Number(day.slice(8))}
                {isToday ? (
                  <span style={{ fontSize: 10, lineHeight: '14px', padding: '0 3px', borderRadius: 3, color: '#fff', background: token.colorPrimary }}>今</span>
                ) : null}
              </div>
              {due.slice(0, CHIPS_PER_DAY).map((t) => chip(t, false))}
              {due.length > CHIPS_PER_DAY ? (
                <div style={{ fontSize: 11, color: token.colorTextTertiary }}>+{due.length - CHIPS_PER_DAY} 更多</div>
              ) : null}
            </div>
          );
        })}
      </div>

      <div
        data-unscheduled=""
        {...dropTarget('unscheduled', null)}
        style={{
          marginTop: 12,
          padding: 10,
          borderRadius: token.borderRadiusLG,
          border: `1px ${over === 'unscheduled' ? 'solid' : 'dashed'} ${over === 'unscheduled' ? token.colorPrimary : token.colorBorder}`,
          background: token.colorBgContainer,
        }}
      >
        <div className="flex flex-wrap items-center gap-2" style={{ marginBottom: 8 }}>
          <Inbox size={14} style={{ color: token.colorTextSecondary }} />
          <span style={{ fontSize: 13, fontWeight: 600, color: token.colorText }}>未安排日期 · {unscheduled.length}</span>
          <span style={{ fontSize: 11, color: token.colorTextTertiary }}>拖日历里的任务到这里清空日期；或把这里的任务拖到某一天</span>
        </div>
        <div className="flex flex-wrap gap-1.5">
          {unscheduled.length ? (
            unscheduled.map((t) => chip(t, true))
          ) : (
            <span style={{ fontSize: 12, color: token.colorTextQuaternary }}>暂无</span>
          )}
        </div>
      </div>
    </div>
  );
}
