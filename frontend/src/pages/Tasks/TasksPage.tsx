import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { App, Button, Input, Segmented, Spin, theme } from 'antd';
import dayjs from 'dayjs';
import { CalendarRange, Plus, Search, SquareCheckBig, Sun, TriangleAlert } from 'lucide-react';
import { deleteTask, listTasks, toggleTaskStatus, updateTask } from '../../api/commands';
import { useLibraryVersion } from '../../stores/libraryStore';
import type { Task, TaskQuery, UpdateTaskInput } from '../../api/types';
import { EmptyState } from '../../components/EmptyState';
import { useUiStore } from '../../stores/uiStore';
import { TaskCalendar } from './components/TaskCalendar';
import { TaskEditorModal } from './components/TaskEditorModal';
import { TaskKanbanBoard } from './components/TaskKanbanBoard';
import { TaskRow } from './components/TaskRow';
import { TaskSection } from './components/TaskSection';
import { dayOf, draggedId, groupOf, movedDue, type TaskGroup } from './taskDates';
import { useOpenTaskLink } from './taskMeta';
import { showError } from '../../feedback';

type View = 'list' | 'kanban' | 'calendar';
type StatusFilter = 'todo' | 'done' | 'all';

/** The status a load asks for; the calendar is given every task, so that its legend counts the done ones. */
function statusOf(view: View, filter: StatusFilter): number | undefined {
  if (view === 'kanban') return 0;
  if (view === 'calendar') return undefined;
  return filter === 'all' ? undefined : filter === 'todo' ? 0 : 1;
}

export function TasksPage() {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const refreshTaskStats = useUiStore((s) => s.refreshTaskStats);
  const openLink = useOpenTaskLink();
  const [tasks, setTasks] = useState<Task[]>([]);
  const [loading, setLoading] = useState(true);
  const [keyword, setKeyword] = useState('');
  const [status, setStatus] = useState<StatusFilter>('todo');
  const [view, setView] = useState<View>('list');
  const [createOpen, setCreateOpen] = useState(false);
  const [presetPriority, setPresetPriority] = useState<number | undefined>(undefined);
  const [presetDate, setPresetDate] = useState<string | undefined>(undefined);
  // The edited task stays while its dialog closes, so the dialog keeps its title meanwhile.
  const [editing, setEditing] = useState<Task | null>(null);
  const [editOpen, setEditOpen] = useState(false);
  // Keystrokes start loads that may answer out of order: only the latest is applied.
  const latest = useRef(0);

  const load = useCallback(async () => {
    const mine = ++latest.current;
    setLoading(true);
    const query: TaskQuery = {};
    const s = statusOf(view, status);
    if (s !== undefined) query.status = s;
    const k = keyword.trim();
    if (k) query.keyword = k;
    try {
      const list = await listTasks(query);
      if (mine === latest.current) setTasks(list);
      refreshTaskStats();
    } catch (e) {
      if (mine === latest.current) showError(e, '加载任务失败: ', message);
    } finally {
      if (mine === latest.current) setLoading(false);
    }
  }, [view, status, keyword, refreshTaskStats, message]);

  // Also after any change to tasks, made here or by the reminder.
  const version = useLibraryVersion('tasks', 'bulk');
  useEffect(() => {
    load();
  }, [load, version]);

  /** Runs a change, then reloads; a failure shows its message and changes nothing else. */
  const change = async (run: () => Promise<unknown>, prefix: string): Promise<boolean> => {
    try {
      await run();
    } catch (e) {
      showError(e, prefix, message);
      return false;
    }
    return true;
  };

  const toggle = (t: Task) => change(() => toggleTaskStatus(t.id), '操作失败: ');
  const remove = (t: Task) =>
    change(async () => {
      await deleteTask(t.id);
      message.success('已删除');
    }, '删除失败: ');
  const edit = (t: Task) => {
    setEditing(t);
    setEditOpen(true);
  };
  const create = (priority?: number, date?: string) => {
    setPresetPriority(priority);
    setPresetDate(date);
    setCreateOpen(true);
  };
  const closeCreate = () => {
    setCreateOpen(false);
    setPresetDate(undefined);
  };

  /** The dropped task, when the drag data names one of the list. */
  const dropped = (text: string) => {
    const id = draggedId(text);
    return id === null ? undefined : tasks.find((t) => t.id === id);
  };
  const move = (t: Task, input: UpdateTaskInput, prefix: string) => change(() => updateTask(t.id, input), prefix);

  const dropOnColumn = (text: string, priority: number) => {
    const t = dropped(text);
    if (t && t.priority !== priority) move(t, { priority }, '更改紧急度失败: ');
  };
  const dropOnDay = (text: string, day: string | null) => {
    const t = dropped(text);
    if (!t) return;
    if (day === null) {
      if (t.due_date) move(t, { clear_due_date: true }, '清空日期失败: ');
      return;
    }
    const due = movedDue(t.due_date, day);
    if (due !== null) move(t, { due_date: due }, '更改日期失败: ');
  };

  const open = tasks.filter((t) => t.status === 0);
  const urgent = open.filter((t) => t.priority === 0).length;

  const renderList = () => {
    if (tasks.length === 0)
      return <EmptyState description={status === 'done' ? '暂无已完成任务' : '还没有任务，点右上「新建任务」开始吧'} />;
    const today = dayOf(dayjs());
    const groups = new Map<TaskGroup, Task[]>();
    for (const t of tasks) {
      const g = groupOf(t, today);
      groups.set(g, [...(groups.get(g) ?? []), t]);
    }
    const sections: { group: TaskGroup; title: string; icon?: ReactNode; color: string }[] = [
      { group: 'overdue', title: '逾期', icon: <TriangleAlert size={14} color={token.colorError} />, color: token.colorError },
      { group: 'today', title: '今天', icon: <Sun size={14} color={token.colorWarning} />, color: token.colorTextSecondary },
      { group: 'upcoming', title: '即将到期', icon: <CalendarRange size={14} color={token.colorPrimary} />, color: token.colorTextSecondary },
      { group: 'none', title: '无截止', color: token.colorTextSecondary },
      { group: 'done', title: '已完成', color: token.colorTextSecondary },
    ];
    return (
      <div className="flex flex-col" style={{ gap: 20 }}>
        {sections
          .filter((s) => groups.get(s.group)?.length)
          .map((s) => (
            <TaskSection
              key={s.group}
              group={s.group}
              title={s.title}
              icon={s.icon}
              headingColor={s.color}
              tasks={groups.get(s.group)!}
              renderRow={(t) => (
                <TaskRow task={t} today={today} onToggle={toggle} onEdit={edit} onDelete={remove} onOpenLink={openLink} />
              )}
            />
          ))}
      </div>
    );
  };

  return (
    <div className="mx-auto w-full" style={{ maxWidth: 896 }} data-page="TasksPage">
      <div className="flex flex-wrap items-start justify-between gap-3" style={{ marginBottom: 16 }}>
        <div>
          <div className="flex items-center gap-2" style={{ fontSize: 18, fontWeight: 600, color: token.colorText }}>
            <SquareCheckBig size={20} color={token.colorPrimary} />
            待办
          </div>
          <div style={{ fontSize: 12, color: token.colorTextSecondary, marginTop: 2 }} data-task-counts="">
            {open.length} 条未完成 · <span style={{ color: token.colorError }}>{urgent} 条紧急</span>
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <Segmented
            size="small"
            value={view}
            onChange={(v) => setView(v as View)}
            options={[
              { value: 'list', label: '列表' },
              { value: 'kanban', label: '看板' },
              { value: 'calendar', label: '日历' },
            ]}
          />
          {view === 'list' ? (
            <Segmented
              size="small"
              value={status}
              onChange={(v) => setStatus(v as StatusFilter)}
              options={[
                { value: 'todo', label: '进行中' },
                { value: 'done', label: '已完成' },
                { value: 'all', label: '全部' },
              ]}
            />
          ) : null}
          <Button type="primary" size="small" icon={<Plus size={14} />} onClick={() => create()}>
            新建任务
          </Button>
        </div>
      </div>

      <Input
        allowClear
        prefix={<Search size={14} style={{ color: token.colorTextTertiary }} />}
        placeholder="搜索任务标题 / 描述"
        value={keyword}
        onChange={(e) => setKeyword(e.target.value)}
        style={{ marginBottom: 16 }}
      />

      {loading ? (
        <div className="flex justify-center" style={{ padding: '48px 0' }} data-tasks-loading="">
          <Spin />
        </div>
      ) : view === 'list' ? (
        renderList()
      ) : view === 'kanban' ? (
        <TaskKanbanBoard tasks={open} onToggle={toggle} onEdit={edit} onCreate={(p) => create(p)} onDrop={dropOnColumn} />
      ) : (
        <TaskCalendar tasks={tasks} onEdit={edit} onCreateOn={(day) => create(undefined, day)} onDrop={dropOnDay} />
      )}

      <TaskEditorModal
        open={createOpen}
        presetPriority={presetPriority}
        presetDate={presetDate}
        onClose={closeCreate}
        onSaved={(stayOpen) => {
          load();
          if (!stayOpen) closeCreate();
        }}
      />
      <TaskEditorModal
        open={editOpen}
        editing={editing}
        onClose={() => setEditOpen(false)}
        onSaved={() => {
          setEditOpen(false);
          load();
        }}
      />
    </div>
  );
}
