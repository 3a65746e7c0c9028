import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message, Modal } from 'antd';
import dayjs from 'dayjs';
import type { Note, Task } from '../../../api/types';
import { useTransport } from '../../../bridge';
import { FakeShell, Reject, settle } from '../../../test/fakeShell';
import { noteRecord } from '../../../test/records';
import { renderWithRouter } from '../../../test/renderWithRouter';
import { TaskEditorModal, type TaskEditorModalProps } from './TaskEditorModal';

let shell: FakeShell;
let notes: Note[];

const note = (id: number, title: string): Note =>
  noteRecord({ id, title, created_at: '2025-01-01 10:00:00', updated_at: '2025-01-01 10:00:00' });

const task = (over: Partial<Task> = {}): Task => ({
  id: 5,
  title: '写周报',
  description: '周五前',
  priority: 0,
  important: true,
  status: 0,
  due_date: '2025-06-20',
  completed_at: null,
  created_at: '2025-06-01 10:00:00',
  updated_at: '2025-06-01 10:00:00',
  remind_before_minutes: 15,
  reminded_at: null,
  links: [
    { id: 11, task_id: 5, kind: 'note', target: '3', label: '周报模板' },
    { id: 12, task_id: 5, kind: 'url', target: 'https://example.com', label: null },
  ],
  ...over,
});

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  notes = [note(1, '项目计划'), note(2, '读书笔记：深度工作'), note(3, '周报模板')];
  shell
    .on('get_config', () => {
      throw new Reject("未找到: 配置项 'all_day_reminder_time' 不存在");
    })
    .on('create_task', () => 9)
    .on('update_task', () => true)
    .on('remove_task_link', () => true)
    .on('add_task_link', () => 1)
    .on('list_notes', (a) => {
      const q = a.query as { keyword?: string; page_size: number };
      const items = notes.filter((n) => !q.keyword || n.title.includes(q.keyword)).slice(0, q.page_size);
      return { items, total: items.length, page: 1, page_size: q.page_size };
    });
});

afterEach(async () => {
  message.destroy();
  Modal.destroyAll();
  await settle();
});

function open(props: Partial<TaskEditorModalProps> = {}) {
  const onClose = vi.fn();
  const onSaved = vi.fn();
  renderWithRouter(<TaskEditorModal open onClose={onClose} onSaved={onSaved} {...props} />);
  return { onClose, onSaved };
}

const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);
const titleBox = () => screen.getByPlaceholderText('做什么？') as HTMLInputElement;
const notices = () => [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent);
const save = () => fireEvent.click(screen.getByRole('button', { name: '保存' }));

/** Opens a kit selector and picks the option with `title`. */
async function choose(select: Element, title: string) {
  fireEvent.mouseDown(select.querySelector('.ant-select-selector, [role="combobox"]') ?? select);
  fireEvent.click((await screen.findAllByTitle(title)).at(-1)!);
}
const reminderSelect = () => screen.getByText('提醒').parentElement!.querySelector('.ant-select')!;

async function addLink(kind: '笔记' | '本地目录' | '外部链接') {
  fireEvent.click(screen.getByRole('button', { name: /添加关联/ }));
  fireEvent.click(await screen.findByText(kind));
}

describe('saving a new task', () => {
  it.each([[''], ['   ']])('a title of %j warns and sends nothing', async (title) => {
    const { onSaved } = open();
    fireEvent.change(titleBox(), { target: { value: title } });
    save();
    await waitFor(() => expect(notices()).toContain('请填写任务标题'));
    expect(shell.calls('create_task')).toHaveLength(0);
    expect(onSaved).not.toHaveBeenCalled();
  });

  it('sends what the form holds, with links of each kind', async () => {
    shell.on('plugin:dialog|open', () => '/home/u/Projects/lorewell');
    const { onSaved } = open({ presetPriority: 2 });
    fireEvent.change(titleBox(), { target: { value: '  准备演示  ' } });
    fireEvent.click(screen.getByText('紧急'));
    fireEvent.click(screen.getByText('标记为重要'));
    fireEvent.click(screen.getByRole('button', { name: '明天' }));
    await choose(reminderSelect(), '提前 15 分钟');
    fireEvent.change(screen.getByPlaceholderText('备注 / 上下文'), { target: { value: '  带上电脑 ' } });

    await addLink('外部链接');
    const address = await screen.findByPlaceholderText('粘贴 URL 回车确认');
    fireEvent.change(address, { target: { value: ' https://example.com/slides ' } });
    fireEvent.keyDown(address, { key: 'Enter' });
    await waitFor(() => expect(screen.queryByPlaceholderText('粘贴 URL 回车确认')).toBeNull());

    await addLink('本地目录');
    await waitFor(() => expect(document.querySelectorAll('[data-link-kind="path"]')).toHaveLength(1));
    expect(sent('plugin:dialog|open').map((a) => a.options)).toEqual([{ directory: true, multiple: false }]);

    save();
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(false));
    expect(sent('create_task')).toEqual([
      {
        input: {
          title: '准备演示',
          description: '带上电脑',
          priority: 0,
          important: true,
          due_date: dayjs().add(1, 'day').format('YYYY-MM-DD'),
          remind_before_minutes: 15,
          links: [
            { kind: 'url', target: 'https://example.com/slides', label: 'https://example.com/slides' },
            { kind: 'path', target: '/home/u/Projects/lorewell', label: 'lorewell' },
          ],
        },
      },
    ]);
    await waitFor(() => expect(notices()).toContain('已创建'));
  });

  it('an empty form sends nulls; the preset date is the due, all day', async () => {
    const { onSaved } = open({ presetDate: '2030-01-15' });
    fireEvent.change(titleBox(), { target: { value: '体检' } });
    save();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(sent('create_task')[0].input).toEqual({
      title: '体检',
      description: null,
      priority: 1,
      important: false,
      due_date: '2030-01-15',
      remind_before_minutes: null,
      links: [],
    });
  });

  it('"保存后继续新建下一条" empties title, description and links and keeps the rest', async () => {
    const { onSaved } = open();
    fireEvent.click(screen.getByText('保存后继续新建下一条'));
    fireEvent.change(titleBox(), { target: { value: '第一条' } });
    fireEvent.change(screen.getByPlaceholderText('备注 / 上下文'), { target: { value: '说明' } });
    fireEvent.click(screen.getByText('紧急'));
    fireEvent.click(screen.getByRole('button', { name: '今天' }));
    await addLink('外部链接');
    const address = await screen.findByPlaceholderText('粘贴 URL 回车确认');
    fireEvent.change(address, { target: { value: 'https://a.example' } });
    fireEvent.keyDown(address, { key: 'Enter' });
    save();
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(true));
    expect(titleBox().value).toBe('');
    expect((screen.getByPlaceholderText('备注 / 上下文') as HTMLTextAreaElement).value).toBe('');
    expect(document.querySelectorAll('[data-link-kind]')).toHaveLength(0);
    fireEvent.change(titleBox(), { target: { value: '第二条' } });
    fireEvent.keyDown(titleBox(), { key: 'Enter' });
    await waitFor(() => expect(shell.calls('create_task')).toHaveLength(2));
    expect(sent('create_task')[1].input).toMatchObject({ title: '第二条', priority: 0, due_date: dayjs().format('YYYY-MM-DD'), links: [] });
  });

  it('Enter that ends a composition in the title saves nothing', async () => {
    open();
    fireEvent.change(titleBox(), { target: { value: '拼音' } });
    fireEvent.keyDown(titleBox(), { key: 'Enter', isComposing: true });
    fireEvent.keyDown(titleBox(), { key: 'Enter', keyCode: 229 });
    await settle();
    expect(shell.calls('create_task')).toHaveLength(0);
  });

  it('a failed save says so and keeps the dialog and its contents', async () => {
    shell.on('create_task', () => {
      throw new Reject('参数无效: 非法的 priority: 7');
    });
    const { onSaved, onClose } = open();
    fireEvent.change(titleBox(), { target: { value: '留着' } });
    save();
    await waitFor(() => expect(notices()).toContain('保存失败: 参数无效: 非法的 priority: 7'));
    expect(titleBox().value).toBe('留着');
    expect(onSaved).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('editing a task', () => {
  it.each([
    { due: '2025-06-20', allDay: true, time: null },
    { due: '2025-06-20 14:35:00', allDay: false, time: '14:35' },
  ])('a due of $due opens all-day $allDay', async ({ due, allDay, time }) => {
    open({ editing: task({ due_date: due }) });
    await screen.findByText('编辑任务');
    const allDayBox = screen.getByText('全天').closest('label')!.querySelector('input')!;
    expect(allDayBox.checked).toBe(allDay);
    const timeInput = document.querySelector('[data-time-picker] input') as HTMLInputElement | null;
    expect(timeInput?.value ?? null).toBe(time);
    expect(screen.getByText('保存后继续新建下一条').closest('label')!.querySelector('input')!.disabled).toBe(true);
  });

  it('replaces the links and clears what was removed; link failures are ignored', async () => {
    shell.on('remove_task_link', () => {
      throw new Reject('gone');
    });
    const { onSaved } = open({ editing: task() });
    await screen.findByText('编辑任务');
    // The first link goes, the second stays.
    fireEvent.click(document.querySelector('[data-link-kind="note"] .ant-tag-close-icon')!);
    fireEvent.click(screen.getByRole('button', { name: '清空' }));
    expect(reminderSelect().className).toContain('disabled');
    fireEvent.change(screen.getByPlaceholderText('备注 / 上下文'), { target: { value: '  ' } });
    save();
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(false));
    // No due any more, yet the offset chosen before is still sent.
    expect(sent('update_task')).toEqual([
      {
        id: 5,
        input: {
          title: '写周报',
          description: '',
          priority: 0,
          important: true,
          clear_due_date: true,
          remind_before_minutes: 15,
          clear_remind_before_minutes: false,
        },
      },
    ]);
    expect(sent('remove_task_link')).toEqual([{ linkId: 11 }, { linkId: 12 }]);
    expect(sent('add_task_link')).toEqual([{ taskId: 5, input: { kind: 'url', target: 'https://example.com', label: null } }]);
    await waitFor(() => expect(notices()).toContain('已保存'));
  });

  it.each([
    { choice: '不提醒', remind: undefined, clear: true },
    { choice: '准时提醒', remind: 0, clear: false },
    { choice: '提前 1 周', remind: 10080, clear: false },
  ])('the reminder "$choice"', async ({ choice, remind, clear }) => {
    const { onSaved } = open({ editing: task({ due_date: '2025-06-20 10:00:00' }) });
    await screen.findByText('编辑任务');
    await choose(reminderSelect(), choice);
    save();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const input = sent('update_task')[0].input as Record<string, unknown>;
    expect(input.due_date).toBe('2025-06-20 10:00:00');
    expect(input.clear_due_date).toBe(false);
    expect('remind_before_minutes' in input ? input.remind_before_minutes : undefined).toBe(remind);
    expect(input.clear_remind_before_minutes).toBe(clear);
  });
});

describe('the due and its reminder', () => {
  it('previews an all-day reminder at the configured time', async () => {
    // Early in the morning, so that today's 08:30 is still ahead whenever the test runs.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 10, 7, 0, 0));
    try {
      shell.on('get_config', () => '08:30');
      open({ presetDate: dayjs().add(1, 'day').format('YYYY-MM-DD') });
      await choose(reminderSelect(), '提前 1 天');
      const preview = await waitFor(() => {
        const el = document.querySelector('[data-reminder-preview]');
        expect(el?.textContent).toContain('08:30（可在设置中修改）');
        return el!;
      });
      expect(preview.textContent).toBe('将于 今天 08:30 提醒· 全天基准 08:30（可在设置中修改）');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a timed due previews its own time and no all-day base; a past moment says so', async () => {
    open({ editing: task({ due_date: dayjs().add(2, 'day').format('YYYY-MM-DD') + ' 14:30:00', remind_before_minutes: 60 }) });
    const preview = await waitFor(() => {
      const el = document.querySelector('[data-reminder-preview]');
      expect(el).not.toBeNull();
      return el!;
    });
    expect(preview.textContent).toBe(`将于 ${dayjs().add(2, 'day').format('YYYY-MM-DD')} 13:30 提醒`);
    fireEvent.click(screen.getByRole('button', { name: '今天' }));
    await choose(reminderSelect(), '提前 1 周');
    await waitFor(() => expect(document.querySelector('[data-reminder-preview]')!.textContent).toMatch(/^提醒时刻 .+ 已过$/));
  });

  it('"全天" moves the due to its day’s start, and off again to 09:00', async () => {
    const { onSaved } = open({ editing: task({ due_date: '2025-06-20 14:35:00', remind_before_minutes: null }) });
    await screen.findByText('编辑任务');
    fireEvent.click(screen.getByText('全天'));
    fireEvent.click(screen.getByText('全天'));
    await waitFor(() => expect((document.querySelector('[data-time-picker] input') as HTMLInputElement).value).toBe('09:00'));
    save();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect((sent('update_task')[0].input as Record<string, unknown>).due_date).toBe('2025-06-20 09:00:00');
  });
});

describe('links', () => {
  it('the note picker lists recent notes, searches after a pause, and refuses the same note twice', async () => {
    open();
    await addLink('笔记');
    expect(await screen.findByText('最近编辑')).toBeTruthy();
    expect(sent('list_notes')).toEqual([{ query: { page: 1, page_size: 8 } }]);
    const search = document.querySelector('[data-note-picker] input')!;
    fireEvent.change(search, { target: { value: '深度' } });
    await waitFor(() => expect(sent('list_notes').at(-1)).toEqual({ query: { page: 1, page_size: 10, keyword: '深度' } }));
    const option = await waitFor(() => {
      const el = document.querySelector('[data-note-option="2"]');
      expect(el).not.toBeNull();
      return el!;
    });
    expect(option.querySelector('b')!.textContent).toBe('深度');
    expect(screen.queryByText('最近编辑')).toBeNull();
    fireEvent.click(option);
    await waitFor(() => expect(document.querySelectorAll('[data-link-kind="note"]')).toHaveLength(1));
    // The picker stays, back on the recent notes, for the next one.
    await waitFor(() => expect(sent('list_notes').at(-1)).toEqual({ query: { page: 1, page_size: 8 } }));
    await waitFor(() => expect(screen.getByText('最近编辑')).toBeTruthy());
    fireEvent.click(
      await waitFor(() => {
        const el = document.querySelector('[data-note-option="2"]');
        expect(el).not.toBeNull();
        return el!;
      }),
    );
    await waitFor(() => expect(notices()).toContain('该笔记已关联'));
    expect(document.querySelectorAll('[data-link-kind="note"]')).toHaveLength(1);
    expect(document.querySelector('[data-link-kind="note"]')!.textContent).toBe('读书笔记：深度工作');
  });

  it.each([
    { notes: [], search: '', text: '还没有笔记' },
    { notes: ['项目计划'], search: '不存在', text: '没有匹配「不存在」的笔记' },
  ])('an empty picker says "$text"', async ({ notes: titles, search, text }) => {
    notes = titles.map((t, i) => note(i + 1, t));
    open();
    await addLink('笔记');
    if (search) fireEvent.change(document.querySelector('[data-note-picker] input')!, { target: { value: search } });
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it('the same folder twice gives two links; a failed chooser says so; a cancel adds nothing', async () => {
    const answers: unknown[] = ['C:\\Users\\u\\文档', ['C:\\Users\\u\\文档'], null, new Reject('no portal')];
    shell.on('plugin:dialog|open', () => {
      const a = answers.shift();
      if (a instanceof Reject) throw a;
      return a;
    });
    open();
    for (let i = 0; i < 4; i++) {
      await addLink('本地目录');
      await settle();
    }
    await waitFor(() => expect(notices()).toContain('选择目录失败: no portal'));
    const tags = [...document.querySelectorAll('[data-link-kind="path"]')].map((t) => t.textContent);
    expect(tags).toEqual(['文档', '文档']);
  });

  it('an emptied address box hides when it loses focus; a filled one stays', async () => {
    open();
    await addLink('外部链接');
    const address = await screen.findByPlaceholderText('粘贴 URL 回车确认');
    fireEvent.change(address, { target: { value: 'https://x.example' } });
    fireEvent.blur(address);
    expect(screen.getByPlaceholderText('粘贴 URL 回车确认')).toBeTruthy();
    fireEvent.keyDown(address, { key: 'Enter', isComposing: true });
    expect(document.querySelectorAll('[data-link-kind]')).toHaveLength(0);
    fireEvent.change(address, { target: { value: '' } });
    fireEvent.blur(address);
    await waitFor(() => expect(screen.queryByPlaceholderText('粘贴 URL 回车确认')).toBeNull());
  });
});
