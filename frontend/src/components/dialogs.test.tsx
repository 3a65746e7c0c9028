import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message, Modal } from 'antd';
import type { Task } from '../api/types';
import { useTransport } from '../bridge';
import { libraryChanged } from '../stores/libraryStore';
import { useTabStore } from '../stores/tabStore';
import { FakeShell, Reject, settle } from '../test/fakeShell';
import { renderWithRouter } from '../test/renderWithRouter';
import { CommandPalette, SEARCH_PAUSE_MS } from './CommandPalette';
import { CreateNoteModal } from './CreateNoteModal';
import { FileTypeIcon } from './FileTypeIcon';
import { NoteTabBar } from './NoteTabBar';
import { TaskReminderDialog } from './TaskReminderDialog';
import { provideNoteSaver } from './unsavedWork';
import { UpdateModal } from './UpdateModal';

// Each tab draws its file type icon: the count of tabs drawn.
vi.mock('./FileTypeIcon', async (importOriginal) => {
  const real = await importOriginal<typeof import('./FileTypeIcon')>();
  return { ...real, FileTypeIcon: vi.fn(real.FileTypeIcon) };
});

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  useTabStore.getState().closeAllTabs();
});

afterEach(() => {
  message.destroy();
  Modal.destroyAll();
});

/** A kit dialog's title is in the page twice (one copy for screen readers). */
const titled = async (text: string) => (await screen.findAllByText(text)).length > 0;

const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);

describe('note tab bar', () => {
  const open = (ids: number[], active: number) => {
    for (const id of ids) useTabStore.getState().openTab({ id, title: `笔记${id}` });
    useTabStore.getState().openTab({ id: active, title: `笔记${active}` });
  };
  const tabIds = () => useTabStore.getState().tabs.map((t) => t.id);
  const closeButton = (id: number) => document.querySelector(`[data-tab-id="${id}"] .note-tab-close`)!;

  it.each([
    { name: 'the shown active tab goes to its neighbour’s editor', path: '/notes/3', close: 3, active: 2, to: '/notes/2' },
    { name: 'another tab closes without leaving the page', path: '/notes/3', close: 1, active: 3, to: '/notes/3' },
    { name: 'the active tab closes while another page is shown', path: '/', close: 3, active: 2, to: '/' },
  ])('closing: $name', async ({ path, close, active, to }) => {
    open([1, 2, 3], 3);
    const { location } = renderWithRouter(<NoteTabBar />, path);
    fireEvent.click(closeButton(close));
    expect(useTabStore.getState().activeId).toBe(active);
    expect(location()).toBe(to);
  });

  it('the last tab closed on its editor goes to the notes list, and the bar disappears', () => {
    open([5], 5);
    const { location, container } = renderWithRouter(<NoteTabBar />, '/notes/5');
    fireEvent.mouseDown(container.querySelector('[data-tab-id="5"]')!, { button: 1 });
    expect(location()).toBe('/notes');
    expect(container.querySelector('[data-note-tab-bar]')).toBeNull();
  });

  it('Ctrl+W closes the active tab on any page; Ctrl+Shift+W does nothing', () => {
    open([1, 2], 2);
    const { location } = renderWithRouter(<NoteTabBar />, '/');
    fireEvent.keyDown(window, { key: 'W', ctrlKey: true, shiftKey: true });
    expect(tabIds()).toEqual([1, 2]);
    fireEvent.keyDown(window, { key: 'w', ctrlKey: true });
    expect(tabIds()).toEqual([1]);
    expect(location()).toBe('/');
  });

  it('shows 未命名 for an empty title and a dot while unsaved; a click opens the editor', () => {
    useTabStore.getState().openTab({ id: 8, title: '', sourceFileType: 'docx' });
    useTabStore.getState().setTabDirty(8, true);
    const { location, container } = renderWithRouter(<NoteTabBar />, '/');
    const tab = container.querySelector('[data-tab-id="8"]')!;
    expect(tab.textContent).toContain('未命名 •');
    expect(tab.querySelector('[data-file-type="docx"]')).not.toBeNull();
    fireEvent.click(tab);
    expect(location()).toBe('/notes/8');
  });

  it('among 200 tabs, Ctrl+W draws only the tabs it changes, and moving between pages draws none', () => {
    const ids = Array.from({ length: 200 }, (_, i) => i + 1);
    open(ids, 100);
    const { location, router } = renderWithRouter(<NoteTabBar />, '/notes/100');
    const drawn = () => vi.mocked(FileTypeIcon).mock.calls.length;
    const before = drawn();
    expect(before).toBeGreaterThanOrEqual(200);
    fireEvent.keyDown(window, { key: 'w', ctrlKey: true });
    expect(location()).toBe('/notes/101');
    // The new active tab, nothing else.
    expect(drawn() - before).toBeLessThanOrEqual(2);
    const after = drawn();
    act(() => void router.navigate('/tags'));
    act(() => void router.navigate('/notes/7'));
    expect(drawn()).toBe(after);
  });

  it('关闭其他 and 关闭右侧 keep the page shown, and are disabled where they would do nothing', async () => {
    open([1, 2, 3], 1);
    const { location, container } = renderWithRouter(<NoteTabBar />, '/notes/1');
    fireEvent.contextMenu(container.querySelector('[data-tab-id="3"]')!);
    const right = await screen.findByText('关闭右侧');
    expect(right.closest('li')?.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(screen.getByText('关闭其他'));
    expect(tabIds()).toEqual([3]);
    expect(useTabStore.getState().activeId).toBe(3);
    expect(location()).toBe('/notes/1');
  });
});

describe('tabs after the library was replaced', () => {
  it('a gone note’s tab closes unless unsaved, the shown one going to its neighbour; the others take the new titles', async () => {
    const stored = new Map([[2, '新标题二']]);
    shell.on('get_note', (a) => {
      const title = stored.get(a.id as number);
      if (!title) throw new Reject(`未找到: 笔记 ${a.id} 不存在`);
      return { id: a.id, title };
    });
    for (const id of [1, 2, 3, 4]) useTabStore.getState().openTab({ id, title: `笔记${id}` });
    useTabStore.getState().setTabDirty(4, true);
    useTabStore.getState().openTab({ id: 3, title: '笔记3' });
    const { location } = renderWithRouter(<NoteTabBar />, '/notes/3');
    act(() => libraryChanged(['bulk']));
    await waitFor(() => expect(useTabStore.getState().tabs.map((t) => [t.id, t.title])).toEqual([[2, '新标题二'], [4, '笔记4']]));
    expect(location()).toBe('/notes/4');
    expect(screen.queryByText(/未找到/)).toBeNull();
  });
});

describe('closing a tab with unsaved changes', () => {
  const answer = async (choice: string) => {
    await titled('「草稿」有未保存的更改');
    const button = [...document.querySelectorAll('[data-unsaved-question] button')].find(
      (b) => b.textContent?.replace(/\s+/g, '') === choice,
    );
    fireEvent.click(button!);
    await settle();
  };

  it.each([
    { choice: '取消', saves: 0, closed: false },
    { choice: '不保存', saves: 0, closed: true },
    { choice: '保存', saves: 1, closed: true },
  ])('asks first; "$choice"', async ({ choice, saves, closed }) => {
    useTabStore.getState().openTab({ id: 4, title: '草稿' });
    useTabStore.getState().setTabDirty(4, true);
    let saved = 0;
    const withdraw = provideNoteSaver(4, async () => {
      saved++;
      useTabStore.getState().setTabDirty(4, false);
      return true;
    });
    try {
      const { location } = renderWithRouter(<NoteTabBar />, '/notes/4');
      fireEvent.click(document.querySelector('[data-tab-id="4"] .note-tab-close')!);
      expect(useTabStore.getState().tabs).toHaveLength(1);
      await answer(choice);
      expect(saved).toBe(saves);
      expect(useTabStore.getState().tabs.length === 0).toBe(closed);
      expect(location()).toBe(closed ? '/notes' : '/notes/4');
    } finally {
      withdraw();
    }
  });

  it('a save that does not go through keeps the tab', async () => {
    useTabStore.getState().openTab({ id: 4, title: '草稿' });
    useTabStore.getState().setTabDirty(4, true);
    const withdraw = provideNoteSaver(4, async () => false);
    try {
      renderWithRouter(<NoteTabBar />, '/notes/4');
      fireEvent.keyDown(window, { key: 'w', ctrlKey: true });
      await answer('保存');
      expect(useTabStore.getState().tabs.map((t) => t.id)).toEqual([4]);
    } finally {
      withdraw();
    }
  });
});

describe('new-note dialog', () => {
  const mount = (props: Partial<Parameters<typeof CreateNoteModal>[0]> = {}) =>
    renderWithRouter(<CreateNoteModal open onClose={() => {}} {...props} />);

  beforeEach(() => {
    shell.on('list_templates', () => [
      { id: 1, name: '周报', description: '', content: '## 本周', created_at: '' },
      { id: 2, name: '会议', description: '记录会议', content: '议题', created_at: '' },
    ]);
  });

  it('creates a blank note, bumps the lists and lands in its editor', async () => {
    let closed = 0;
    shell.on('create_note', (a) => ({ id: 41, ...(a.input as object) }));
    const { location } = mount({ onClose: () => closed++, folderId: 6 });
    const title = await screen.findByPlaceholderText('输入笔记标题');
    fireEvent.change(title, { target: { value: '今天' } });
    fireEvent.keyDown(title, { key: 'Enter', isComposing: true });
    await settle();
    expect(sent('create_note')).toEqual([]);
    fireEvent.keyDown(title, { key: 'Enter' });
    await waitFor(() => expect(location()).toBe('/notes/41'));
    expect(sent('create_note')).toEqual([{ input: { title: '今天', content: '', folder_id: 6 } }]);
    expect(closed).toBe(1);
    expect(await screen.findByText('创建成功')).toBeTruthy();
  });

  it('asks for a title, and keeps the dialog and its text when the back end refuses', async () => {
    let closed = 0;
    shell.on('create_note', () => {
      throw new Reject('参数无效: 笔记标题不能为空');
    });
    mount({ onClose: () => closed++ });
    fireEvent.click(await screen.findByRole('button', { name: '确 定' }));
    expect(await screen.findByText('请输入标题')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('输入笔记标题'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: '确 定' }));
    expect(await screen.findByText('参数无效: 笔记标题不能为空')).toBeTruthy();
    expect(closed).toBe(0);
    expect((screen.getByPlaceholderText('输入笔记标题') as HTMLInputElement).value).toBe('   ');
  });

  it('lists templates, with 无描述 for an empty description, and creates from one', async () => {
    shell.on('create_note', () => ({ id: 9 }));
    const { location } = mount();
    fireEvent.click(await screen.findByText('从模板'));
    expect(await screen.findByText('无描述')).toBeTruthy();
    expect(screen.getByText('记录会议')).toBeTruthy();
    fireEvent.click(screen.getByText('周报'));
    await waitFor(() => expect(location()).toBe('/notes/9'));
    expect(sent('create_note')).toEqual([{ input: { title: '周报', content: '## 本周', folder_id: null } }]);
    expect(await screen.findByText('从模板创建成功')).toBeTruthy();
  });

  it.each([
    { result: { imported: 2, skipped: 1, errors: [] }, toast: '成功导入 2 篇，跳过 1 篇', failures: null },
    { result: { imported: 3, skipped: 0, errors: [] }, toast: '成功导入 3 篇', failures: null },
    { result: { imported: 0, skipped: 2, errors: [] }, toast: '全部 2 篇已跳过', failures: null },
    { result: { imported: 0, skipped: 0, errors: ['a.md: 读取失败 - x'] }, toast: null, failures: '1 个文件导入失败' },
  ])('a Markdown import of $result reports it', async ({ result, toast, failures }) => {
    let closed = 0;
    shell.on('plugin:dialog|open', () => ['/m/a.md', '/m/b.md']).on('import_selected_files', () => result);
    mount({ onClose: () => closed++ });
    fireEvent.click(await screen.findByText('导入文件'));
    fireEvent.click(await screen.findByText('导入 Markdown'));
    await waitFor(() => expect(closed).toBe(1));
    expect(sent('import_selected_files')).toEqual([{ filePaths: ['/m/a.md', '/m/b.md'], folderId: null }]);
    expect(sent('plugin:dialog|open')[0].options).toEqual({ multiple: true, filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }] });
    if (toast) expect(await screen.findByText(toast)).toBeTruthy();
    if (failures) expect(await titled(failures)).toBe(true);
    if (!toast) expect(screen.queryByText(/成功导入/)).toBeNull();
  });

  it('lists the PDFs that failed by file name', async () => {
    shell.on('plugin:dialog|open', () => ['C:\\docs\\好.pdf', '/docs/坏.pdf']).on('import_pdfs', () => [
      { sourcePath: 'C:\\docs\\好.pdf', noteId: 3, title: '好', error: null },
      { sourcePath: '/docs/坏.pdf', noteId: null, title: null, error: 'PDF 文本抽取失败: x' },
    ]);
    mount();
    fireEvent.click(await screen.findByText('导入文件'));
    fireEvent.click(await screen.findByText('导入 PDF'));
    expect(await screen.findByText('成功导入 1 个 PDF')).toBeTruthy();
    expect(await titled('1 个 PDF 导入失败')).toBe(true);
    expect(screen.getByText('坏.pdf: PDF 文本抽取失败: x')).toBeTruthy();
  });

  it('imports nothing when a .doc is chosen and no converter is installed', async () => {
    shell.on('get_converter_status', () => 'none').on('plugin:dialog|open', () => ['/w/a.docx', '/w/B.DOC']);
    mount();
    fireEvent.click(await screen.findByText('导入文件'));
    fireEvent.click(await screen.findByText('导入 Word'));
    expect(await titled('.doc 暂不可用')).toBe(true);
    expect(sent('plugin:dialog|open')[0].options).toEqual({ multiple: true, filters: [{ name: 'Word', extensions: ['docx'] }] });
    expect(shell.calls().filter((c) => c.cmd === 'read_file_as_base64' || c.cmd === 'create_note')).toEqual([]);
  });

  it('opens again in blank mode with empty fields', async () => {
    const view = mount();
    fireEvent.change(await screen.findByPlaceholderText('输入笔记标题'), { target: { value: '半截' } });
    fireEvent.click(screen.getByText('导入文件'));
    view.rerender(<></>);
    view.unmount();
    mount();
    expect(((await screen.findByPlaceholderText('输入笔记标题')) as HTMLInputElement).value).toBe('');
  });
});

describe('command palette', () => {
  const mount = (extra: { onOpenShortcuts?: () => void } = {}) =>
    renderWithRouter(<CommandPalette open onClose={() => {}} onOpenShortcuts={extra.onOpenShortcuts ?? (() => {})} />);
  const input = () => screen.getByPlaceholderText('搜索笔记或跳转页面...');
  const lit = () => document.querySelector('[data-highlighted="true"]')?.textContent;

  it('lists the 11 pages, wraps the highlight, and Enter on 快捷键 (F1) opens the sheet', async () => {
    let sheet = 0;
    mount({ onOpenShortcuts: () => sheet++ });
    await screen.findByText('首页');
    expect(document.querySelectorAll('[data-palette-item="page"]')).toHaveLength(11);
    expect(lit()).toBe('首页');
    fireEvent.keyDown(input(), { key: 'ArrowUp' });
    expect(lit()).toBe('快捷键 (F1)');
    fireEvent.keyDown(input(), { key: 'Enter', keyCode: 229 });
    expect(sheet).toBe(0);
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(sheet).toBe(1);
  });

  it('searches after the pause, applies only the latest answer, and opens a hit', async () => {
    shell.autoReply = false;
    const { location } = mount();
    fireEvent.change(await screen.findByPlaceholderText('搜索笔记或跳转页面...'), { target: { value: 'a' } });
    await act(() => new Promise((r) => setTimeout(r, SEARCH_PAUSE_MS + 50)));
    fireEvent.change(input(), { target: { value: 'ai' } });
    await act(() => new Promise((r) => setTimeout(r, SEARCH_PAUSE_MS + 50)));
    expect(sent('search_notes')).toEqual([{ query: 'a' }, { query: 'ai' }]);
    shell.on('search_notes', (a) =>
      a.query === 'ai'
        ? [{ id: 5, title: '', snippet: '关于 <mark>AI</mark> 的<b>笔记</b>', updated_at: '', folder_id: null }]
        : [{ id: 6, title: '旧答案', snippet: '', updated_at: '', folder_id: null }],
    );
    act(() => shell.flushReversed());
    // The older answer is handled right after the newer one: once the newer shows, both are in.
    expect(await screen.findByText('无标题')).toBeTruthy();
    await act(settle);
    expect(screen.queryByText('旧答案')).toBeNull();
    expect(screen.getByText('AI').tagName).toBe('MARK');
    expect(screen.getByText('的<b>笔记</b>')).toBeTruthy();
    expect([...document.querySelectorAll('[data-palette-item="page"]')].map((e) => e.textContent)).toEqual(['每日笔记', 'AI 助手']);
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(location()).toBe('/notes/5');
  });

  it('shows 未找到匹配结果 once a failed search has answered', async () => {
    shell.on('search_notes', () => {
      throw new Reject('数据库错误: x');
    });
    mount();
    fireEvent.change(await screen.findByPlaceholderText('搜索笔记或跳转页面...'), { target: { value: '待办' } });
    expect(await screen.findByText('未找到匹配结果')).toBeTruthy();
  });
});

describe('reminder dialog', () => {
  const task = (id: number, extra: Partial<Task> = {}): Task =>
    ({ id, title: `任务${id}`, description: null, priority: 1, important: false, status: 0, due_date: null, links: [], ...extra }) as Task;

  async function mount() {
    const view = renderWithRouter(<TaskReminderDialog />);
    await waitFor(() => expect(shell.listenerCount('task:reminder')).toBe(1));
    return view;
  }

  it('queues reminders that arrive together and shows each in turn', async () => {
    const view = await mount();
    act(() => {
      shell.emit('task:reminder', task(1, { priority: 0, important: true, due_date: '2026-01-02', description: '第一行\n第二行' }));
      shell.emit('task:reminder', task(2));
      shell.emit('task:reminder', task(1));
      shell.emit('task:reminder', task(3));
    });
    expect(await screen.findByText('任务1')).toBeTruthy();
    expect(screen.getByText('紧急')).toBeTruthy();
    expect(screen.getByText('重要')).toBeTruthy();
    expect(screen.getByText('截止 2026-01-02')).toBeTruthy();
    expect(screen.getByText(/第一行/).textContent).toBe('第一行\n第二行');
    expect(screen.getByText('还有 2 条待提醒')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '知道了' }));
    expect(await screen.findByText('任务2')).toBeTruthy();
    expect(screen.getByText('还有 1 条待提醒')).toBeTruthy();
    expect(screen.queryByText(/截止/)).toBeNull();
    expect(sent('snooze_task_reminder')).toEqual([]);
    view.unmount();
    await settle();
    expect(shell.listenerCount('task:reminder')).toBe(0);
  });

  it.each([
    { button: '1 小时后', handler: () => true, cmd: 'snooze_task_reminder', args: { id: 1, minutes: 60 }, text: '已推迟 1 小时 再提醒' },
    { button: '15 分钟后', handler: () => { throw new Reject('snooze 失败'); }, cmd: 'snooze_task_reminder', args: { id: 1, minutes: 15 }, text: '推迟失败: snooze 失败' },
    { button: '标记完成', handler: () => null, cmd: 'toggle_task_status', args: { id: 1 }, text: '已标记完成' },
    { button: '标记完成', handler: () => { throw new Reject('任务 1 不存在'); }, cmd: 'toggle_task_status', args: { id: 1 }, text: '操作失败: 任务 1 不存在' },
  ])('$button reports $text and moves on', async ({ button, handler, cmd, args, text }) => {
    shell.on(cmd, handler);
    await mount();
    act(() => {
      shell.emit('task:reminder', task(1));
      shell.emit('task:reminder', task(2));
    });
    fireEvent.click(await screen.findByRole('button', { name: button }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(await screen.findByText('任务2')).toBeTruthy();
    expect(sent(cmd)).toEqual([args]);
  });

  it('a second press while the call is pending sends nothing more and keeps the other reminders', async () => {
    shell.on('snooze_task_reminder', () => true);
    await mount();
    act(() => {
      shell.emit('task:reminder', task(1));
      shell.emit('task:reminder', task(2));
    });
    const snooze = await screen.findByRole('button', { name: '5 分钟后' });
    shell.autoReply = false;
    fireEvent.click(snooze);
    fireEvent.click(snooze);
    await settle();
    act(() => shell.emit('task:reminder', task(3)));
    shell.autoReply = true;
    act(() => shell.flush());
    expect(await screen.findByText('任务2')).toBeTruthy();
    expect(screen.getByText('还有 1 条待提醒')).toBeTruthy();
    expect(sent('snooze_task_reminder')).toEqual([{ id: 1, minutes: 5 }]);
  });
});

describe('update dialog', () => {
  const update = { version: '2.0.0', currentVersion: '1.0.0', body: '', date: null, rid: 4 };

  it('downloads with progress, survives Escape meanwhile, retries from 0 after a failure, and restarts', async () => {
    let attempt = 0;
    shell.on('plugin:updater|download_and_install', () => {
      attempt++;
      if (attempt === 1) throw new Reject('签名校验失败');
    });
    shell.on('plugin:process|restart', () => null);
    let closed = 0;
    renderWithRouter(<UpdateModal open update={update} onClose={() => closed++} />);
    expect(screen.getByText('2.0.0')).toBeTruthy();
    expect(screen.queryByText('更新日志：')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '安装更新' }));
    expect(await screen.findByText('签名校验失败')).toBeTruthy();
    expect(await titled('更新失败')).toBe(true);
    Modal.destroyAll();

    shell.autoReply = false;
    fireEvent.click(await screen.findByRole('button', { name: '安装更新' }));
    await settle();
    expect(screen.getByText('正在下载更新...')).toBeTruthy();
    const channel = (shell.calls('plugin:updater|download_and_install').at(-1)!.args.onEvent as { __channel__: number }).__channel__;
    act(() => {
      shell.push({ kind: 'channel', id: channel, index: 0, message: { event: 'Started', data: { contentLength: 2048 } } });
      shell.push({ kind: 'channel', id: channel, index: 1, message: { event: 'Progress', data: { chunkLength: 1536 } } });
    });
    expect(screen.getByText('1.5 KB / 2.0 KB')).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await settle();
    expect(closed).toBe(0);
    expect(screen.getByText('正在下载更新...')).toBeTruthy();
    act(() => shell.push({ kind: 'channel', id: channel, index: 2, message: { event: 'Finished' } }));
    shell.autoReply = true;
    act(() => shell.flush());
    fireEvent.click(await screen.findByRole('button', { name: '重启应用' }));
    await waitFor(() => expect(shell.calls('plugin:process|restart')).toHaveLength(1));
    expect(screen.getByText('下载完成，重启应用以完成更新')).toBeTruthy();
  });
});
