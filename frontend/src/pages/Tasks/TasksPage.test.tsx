import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { message } from 'antd';
import dayjs from 'dayjs';
import type { Task } from '../../api/types';
import { useTransport } from '../../bridge';
import { FakeShell, Reject, settle } from '../../test/fakeShell';
import { renderWithRouter } from '../../test/renderWithRouter';
import { TasksPage } from './TasksPage';

let shell: FakeShell;
let tasks: Task[];

const day = (offset: number) => dayjs().add(offset, 'day').format('YYYY-MM-DD');

const task = (id: number, title: string, over: Partial<Task> = {}): Task => ({
  id,
  title,
  description: null,
  priority: 1,
  important: false,
  status: 0,
  due_date: null,
  completed_at: null,
  created_at: '2025-06-01 10:00:00',
  updated_at: '2025-06-01 10:00:00',
  remind_before_minutes: null,
  reminded_at: null,
  links: [],
  ...over,
});

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  tasks = [];
  shell
    .on('list_tasks', (a) => {
      const q = a.query as { status?: number };
      return tasks.filter((t) => q.status === undefined || t.status === q.status);
    })
    .on('get_task_stats', () => ({ urgentTodo: 0 }))
    .on('update_task', () => true)
    .on('toggle_task_status', () => true)
    .on('delete_task', () => true);
});

afterEach(async () => {
  message.destroy();
  await settle();
});

const notices = () => [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent);
const queries = () => shell.calls('list_tasks').map((c) => c.args.query);

async function show() {
  const view = renderWithRouter(<TasksPage />, '/tasks');
  await waitFor(() => expect(document.querySelector('[data-tasks-loading]')).toBeNull());
  return view;
}

describe('the list view', () => {
  it('groups open tasks by due day with their badges, and counts open and urgent ones', async () => {
    tasks = [
      task(1, '昨天的', { due_date: day(-1), priority: 0 }),
      task(2, '今天早上', { due_date: `${day(0)} 09:30:00` }),
      task(3, '三天后', { due_date: day(3), important: true }),
      task(4, '明天的', { due_date: day(1) }),
      task(5, '随时', { priority: 0 }),
    ];
    await show();
    const sections = [...document.querySelectorAll('[data-task-section]')].map((s) => [
      s.getAttribute('data-task-section'),
      [...s.querySelectorAll('[data-task-id]')].map((r) => r.querySelector('[data-due-badge]')?.textContent ?? null),
    ]);
    expect(sections).toEqual([
      ['overdue', ['逾期 1 天']],
      ['today', ['今天 09:30']],
      ['upcoming', [`${day(3)}（3 天后）`, '明天']],
      ['none', [null]],
    ]);
    expect(document.querySelector('[data-task-counts]')!.textContent).toBe('5 条未完成 · 2 条紧急');
    expect(screen.getByText('重要')).toBeTruthy();
    expect(queries()).toEqual([{ status: 0 }]);
  });

  it.each([
    ['进行中', '还没有任务，点右上「新建任务」开始吧', { status: 0 }],
    ['已完成', '暂无已完成任务', { status: 1 }],
    ['全部', '还没有任务，点右上「新建任务」开始吧', {}],
  ])('the filter %s shows %s when empty and asks for %j', async (label, empty, query) => {
    await show();
    fireEvent.click(screen.getByText(label));
    await screen.findByText(empty);
    expect(queries().at(-1)).toEqual(query);
  });

  it('searches at each keystroke with the trimmed keyword; a failed load keeps the list', async () => {
    tasks = [task(1, '写周报')];
    await show();
    shell.on('list_tasks', () => {
      throw new Reject('数据库忙');
    });
    fireEvent.change(screen.getByPlaceholderText('搜索任务标题 / 描述'), { target: { value: '  周报 ' } });
    await waitFor(() => expect(notices()).toContain('加载任务失败: 数据库忙'));
    expect(queries().at(-1)).toEqual({ status: 0, keyword: '周报' });
    expect(screen.getByText('写周报')).toBeTruthy();
  });

  it.each([
    ['note', '3', 'plugin:opener|open_url', null],
    ['url', 'https://example.com/a', 'plugin:opener|open_url', { url: 'https://example.com/a' }],
    ['path', '/home/u/项目', 'plugin:opener|open_path', { path: '/home/u/项目' }],
  ] as const)('a %s link opens through the right way', async (kind, target, cmd, args) => {
    shell.on('plugin:opener|open_url', () => null).on('plugin:opener|open_path', () => null);
    tasks = [task(1, '带链接', { links: [{ id: 9, task_id: 1, kind, target, label: '链接' }] })];
    const view = await show();
    fireEvent.click(screen.getByRole('button', { name: /链接/ }));
    if (args === null) {
      await waitFor(() => expect(view.location()).toBe('/notes/3'));
      expect(shell.calls('plugin:opener|open_path')).toHaveLength(0);
    } else {
      await waitFor(() => expect(shell.calls(cmd).map((c) => c.args)).toEqual([args]));
    }
    expect(shell.calls(kind === 'url' ? 'plugin:opener|open_path' : 'plugin:opener|open_url')).toHaveLength(0);
  });

  it('a refused link says so', async () => {
    shell.on('plugin:opener|open_path', () => {
      throw new Reject('Not allowed to open path /bin/sh');
    });
    tasks = [task(1, '危险', { links: [{ id: 9, task_id: 1, kind: 'path', target: '/bin/sh', label: null }] })];
    await show();
    fireEvent.click(screen.getByRole('button', { name: /\/bin\/sh/ }));
    await waitFor(() => expect(notices()).toContain('打开失败: Not allowed to open path /bin/sh'));
  });

  it('completes a task and reloads; deleting asks first', async () => {
    tasks = [task(1, '写周报')];
    await show();
    fireEvent.click(screen.getByRole('button', { name: '标记为已完成' }));
    await waitFor(() => expect(shell.calls('toggle_task_status').map((c) => c.args)).toEqual([{ id: 1 }]));
    await waitFor(() => expect(queries()).toHaveLength(2));

    fireEvent.click(screen.getByRole('button', { name: '删除' }));
    const bubble = (await screen.findByText('确定删除？')).closest('.ant-popover')! as HTMLElement;
    expect(shell.calls('delete_task')).toHaveLength(0);
    fireEvent.click(within(bubble).getByRole('button', { name: '删除' }));
    await waitFor(() => expect(notices()).toContain('已删除'));
    expect(shell.calls('delete_task').map((c) => c.args)).toEqual([{ id: 1 }]);
  });
});

describe('dropping', () => {
  const drop = (el: Element, data: string) =>
    fireEvent.drop(el, { dataTransfer: { getData: () => data, dropEffect: 'move' } });

  it.each([
    ['another column', '1', 0, [{ id: 1, input: { priority: 0 } }]],
    ['its own column', '1', 1, []],
    ['no number', 'abc', 0, []],
    ['an id of no loaded task', '77', 0, []],
  ])('a card dropped with %s', async (_, data, column, updates) => {
    tasks = [task(1, '卡片')];
    await show();
    fireEvent.click(screen.getByText('看板'));
    await screen.findByText('卡片');
    drop(document.querySelector(`[data-kanban-column="${column}"]`)!, data);
    await settle();
    expect(shell.calls('update_task').map((c) => c.args)).toEqual(updates);
  });

  it.each([
    ['a timed task to another day keeps its time', `${day(0)} 14:05:00`, day(1), { due_date: `${day(1)} 14:05:00` }],
    ['a date-only task stays date-only', day(0), day(1), { due_date: day(1) }],
    ['a task on its own day is left', day(0), day(0), null],
    ['a task to the unscheduled box loses its due', day(0), null, { clear_due_date: true }],
  ])('on the calendar: %s', async (_, due, target, input) => {
    tasks = [task(1, '日程', { due_date: due })];
    await show();
    fireEvent.click(screen.getByText('日历'));
    await screen.findByText('日程');
    drop(document.querySelector(target ? `[data-day="${target}"]` : '[data-unscheduled]')!, '1');
    await settle();
    expect(shell.calls('update_task').map((c) => c.args)).toEqual(input ? [{ id: 1, input }] : []);
  });

  it('a day with six tasks shows four and how many more', async () => {
    tasks = Array.from({ length: 6 }, (_, i) => task(i + 1, `任务${i + 1}`, { due_date: day(0) }));
    await show();
    fireEvent.click(screen.getByText('日历'));
    const cell = () => document.querySelector(`[data-day="${day(0)}"]`) as HTMLElement;
    await waitFor(() => expect(cell()?.querySelectorAll('[data-calendar-task]')).toHaveLength(4));
    expect(within(cell()).getByText('+2 更多')).toBeTruthy();
  });
});
