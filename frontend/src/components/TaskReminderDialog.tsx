import { useRef, useState } from 'react';
import { App, Button, Modal, Tag, Typography } from 'antd';
import { snoozeTaskReminder, toggleTaskStatus } from '../api/commands';
import type { Task } from '../api/types';
import { dequeue, enqueue, snoozeSpan, SNOOZE_CHOICES } from './reminderQueue';
import { useBackEndEvent } from './useBackEndEvent';
import { showError } from '../feedback';

type Action = 'done' | number;

/**
 * Shows the reminders of due tasks one at a time, over whatever page is open. Reminders that
 * arrive together queue up; each action removes the reminder it was taken on, whatever the
 * outcome of its call, so the next one shows.
 */
export function TaskReminderDialog() {
  const { message } = App.useApp();
  const [queue, setQueue] = useState<Task[]>([]);
  // The action in flight for the shown task, so a second press does not send it again.
  const [busy, setBusyState] = useState<{ id: number; action: Action } | null>(null);
  const busyRef = useRef(busy);
  const setBusy = (next: typeof busy | ((b: typeof busy) => typeof busy)) => {
    busyRef.current = typeof next === 'function' ? next(busyRef.current) : next;
    setBusyState(busyRef.current);
  };

  useBackEndEvent('task:reminder', (task) => {
    if (task && typeof task.id === 'number') setQueue((q) => enqueue(q, task));
  });

  const current = queue[0];
  const finish = (id: number) => {
    setQueue((q) => dequeue(q, id));
    setBusy((b) => (b?.id === id ? null : b));
  };

  const snooze = async (task: Task, minutes: number) => {
    if (busyRef.current?.id === task.id) return;
    setBusy({ id: task.id, action: minutes });
    try {
      await snoozeTaskReminder(task.id, minutes);
      message.success(`已推迟 ${snoozeSpan(minutes)} 再提醒`);
    } catch (e) {
      showError(e, '推迟失败: ', message);
    }
    finish(task.id);
  };

  const complete = async (task: Task) => {
    if (busyRef.current?.id === task.id) return;
    setBusy({ id: task.id, action: 'done' });
    try {
      await toggleTaskStatus(task.id);
      message.success('已标记完成');
    } catch (e) {
      showError(e, '操作失败: ', message);
    }
    finish(task.id);
  };

  const dismiss = () => current && finish(current.id);
  const pressed = (action: Action) => busy !== null && busy.id === current?.id && busy.action === action;
  const waiting = busy !== null && busy.id === current?.id;

  return (
    <Modal
      open={current !== undefined}
      width={440}
      title="⏰ 待办提醒"
      onCancel={dismiss}
      footer={
        current ? (
          <div className="flex flex-wrap items-center justify-between" style={{ rowGap: 8 }} data-reminder-footer="">
            <span className="flex" style={{ gap: 4 }}>
              {SNOOZE_CHOICES.map((c) => (
                <Button
                  key={c.minutes}
                  size="small"
                  loading={pressed(c.minutes)}
                  disabled={waiting && !pressed(c.minutes)}
                  onClick={() => snooze(current, c.minutes)}
                >
                  {c.label}
                </Button>
              ))}
            </span>
            <span className="ml-auto flex" style={{ gap: 8 }}>
              <Button onClick={dismiss}>知道了</Button>
              <Button type="primary" loading={pressed('done')} disabled={waiting && !pressed('done')} onClick={() => complete(current)}>
                标记完成
              </Button>
            </span>
          </div>
        ) : null
      }
    >
      {current ? (
        <div className="flex flex-col" style={{ gap: 8 }} data-reminder-task={current.id}>
          <div className="flex flex-wrap items-center" style={{ gap: 6 }}>
            <span style={{ fontWeight: 700, fontSize: 16 }}>{current.title}</span>
            {current.priority === 0 ? <Tag color="red">紧急</Tag> : null}
            {current.important ? <Tag color="gold">重要</Tag> : null}
          </div>
          {current.due_date ? (
            <Typography.Text type="secondary" style={{ fontSize: 13 }}>
              截止 {current.due_date}
            </Typography.Text>
          ) : null}
          {current.description ? (
            <Typography.Text type="secondary" style={{ fontSize: 13, whiteSpace: 'pre-wrap' }}>
              {current.description}
            </Typography.Text>
          ) : null}
          {queue.length > 1 ? (
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              还有 {queue.length - 1} 条待提醒
            </Typography.Text>
          ) : null}
        </div>
      ) : null}
    </Modal>
  );
}
