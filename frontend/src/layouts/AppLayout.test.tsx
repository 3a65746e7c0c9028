import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message, Modal } from 'antd';
import { App } from '../App';
import { useTransport } from '../bridge';
import { useLibraryStore } from '../stores/libraryStore';
import { useTabStore } from '../stores/tabStore';
import { useUiStore } from '../stores/uiStore';
import { FakeShell, Reject, settle } from '../test/fakeShell';
import { CHECK_EVERY_MS, FIRST_CHECK_MS } from './useUpdateChecker';

let shell: FakeShell;
let maximized: boolean;

function makeShell() {
  maximized = false;
  return new FakeShell()
    .on('list_folders', () => [])
    .on('get_task_stats', () => ({ totalTodo: 0, totalDone: 0, urgentTodo: 0, overdue: 0, dueToday: 0 }))
    .on('take_pending_open_md_path', () => null)
    .on('plugin:updater|check', () => null)
    .on('plugin:window|is_maximized', () => maximized)
    .on('plugin:window|toggle_maximize', () => {
      maximized = !maximized;
    })
    .on('plugin:window|minimize', () => null)
    .on('plugin:window|close', () => null)
    .on('plugin:window|start_dragging', () => null);
}

const FRAME_EVENTS = [
  'open-md-file',
  'tray:new-note',
  'tray:open-daily',
  'tray:open-search',
  'tray:check-update',
  'sync:manual-push-result',
  'native:always-on-top-changed',
  'window:resized',
  'task:reminder',
];

async function mountApp(hash = '#/') {
  window.location.hash = hash;
  const view = render(<App />);
  await waitFor(() => expect(shell.listenerCount('tray:new-note')).toBe(1));
  await settle();
  return view;
}

const hash = () => window.location.hash;

beforeEach(() => {
  shell = makeShell();
  useTransport(shell);
  useUiStore.setState({
    lightTheme: 'light-glass',
    darkTheme: 'dark-starry',
    themeCategory: 'light',
    focusMode: false,
    sidebarCollapsed: false,
    createModalOpen: false,
    alwaysOnTop: false,
  });
  useTabStore.getState().closeAllTabs();
});

afterEach(() => {
  vi.useRealTimers();
  message.destroy();
  Modal.destroyAll();
  delete window.webkit;
});

/** The page as the native window shows it: the shell's message handler is there. */
const inNativeWindow = () => {
  window.webkit = { messageHandlers: { lorewell: { postMessage: () => {} } } };
};

describe('the frame', () => {
  it('listens to every back-end event while mounted and to none after unmount', async () => {
    const view = await mountApp();
    for (const event of FRAME_EVENTS) expect([event, shell.listenerCount(event)]).toEqual([event, 1]);
    view.unmount();
    await settle();
    for (const event of FRAME_EVENTS) expect([event, shell.listenerCount(event)]).toEqual([event, 0]);
  });

  it('removes a listener whose registration completes only after unmount', async () => {
    window.location.hash = '#/';
    shell.autoReply = false;
    const view = render(<App />);
    await settle();
    view.unmount();
    shell.autoReply = true;
    shell.flush();
    await settle();
    for (const event of FRAME_EVENTS) expect([event, shell.listenerCount(event)]).toEqual([event, 0]);
  });

  it.each([
    { event: 'tray:new-note', shows: () => screen.findByText('空白笔记') },
    { event: 'tray:open-search', shows: () => screen.findByPlaceholderText('搜索笔记或跳转页面...') },
  ])('$event opens its dialog', async ({ event, shows }) => {
    await mountApp();
    act(() => shell.emit(event, null));
    expect(await shows()).toBeTruthy();
  });

  it('tray:open-daily goes to the daily page, and tray:open-search keeps an open palette open', async () => {
    await mountApp();
    act(() => shell.emit('tray:open-daily', null));
    await waitFor(() => expect(hash()).toBe('#/daily'));
    act(() => shell.emit('tray:open-search', null));
    act(() => shell.emit('tray:open-search', null));
    expect(await screen.findByPlaceholderText('搜索笔记或跳转页面...')).toBeTruthy();
  });

  it.each([
    { payload: { success: true, stats: { notesCount: 12 } }, text: '已同步 12 条笔记到云端' },
    { payload: { success: true }, text: '同步成功' },
    { payload: { success: false, error: '认证失败' }, text: '同步失败：认证失败' },
    { payload: { success: false }, text: '同步失败：未知错误' },
  ])('a tray sync result $payload shows $text', async ({ payload, text }) => {
    await mountApp();
    act(() => shell.emit('sync:manual-push-result', payload));
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it('follows the tray’s always-on-top switch without echoing it back', async () => {
    shell.on('plugin:window|set_always_on_top', () => null);
    await mountApp();
    act(() => shell.emit('native:always-on-top-changed', true));
    await waitFor(() => expect(useUiStore.getState().alwaysOnTop).toBe(true));
    expect(screen.getByRole('button', { name: '取消置顶' })).toBeTruthy();
    expect(shell.calls('plugin:window|set_always_on_top').map((c) => c.args.value)).toEqual([true]);
    expect(shell.calls('plugin:event|emit')).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: '取消置顶' }));
    await waitFor(() => expect(useUiStore.getState().alwaysOnTop).toBe(false));
    expect(shell.calls('plugin:event|emit').map((c) => c.args)).toEqual([{ event: 'ui:always-on-top-changed', payload: false }]);
  });

  it.each([
    { synced: true, message: '已根据最新 md 文件同步笔记内容' },
    { synced: false, message: null },
  ])('opens the Markdown file it was started with (synced: $synced)', async ({ synced, message }) => {
    shell
      .on('take_pending_open_md_path', () => '/docs/a.md')
      .on('open_markdown_file', () => ({ noteId: 7, wasSynced: synced }));
    const tick = useLibraryStore.getState().versions.notes;
    await mountApp();
    await waitFor(() => expect(hash()).toBe('#/notes/7'));
    expect(shell.calls('open_markdown_file').map((c) => c.args)).toEqual([{ filePath: '/docs/a.md' }]);
    expect(useLibraryStore.getState().versions.notes).toBe(tick + 1);
    if (message) expect(await screen.findByText(message)).toBeTruthy();
    else expect(screen.queryByText('已根据最新 md 文件同步笔记内容')).toBeNull();
  });

  it('opens a file handed over by a second launch, and reports one that fails', async () => {
    shell.on('open_markdown_file', (a) => {
      if (a.filePath === '/bad.md') throw new Reject('读取文件失败: /bad.md (denied)');
      return { noteId: 3, wasSynced: false };
    });
    await mountApp();
    act(() => shell.emit('open-md-file', ''));
    act(() => shell.emit('open-md-file', '/good.md'));
    await waitFor(() => expect(hash()).toBe('#/notes/3'));
    act(() => shell.emit('open-md-file', '/bad.md'));
    expect(await screen.findByText('打开 /bad.md 失败: 读取文件失败: /bad.md (denied)')).toBeTruthy();
    expect(shell.calls('open_markdown_file')).toHaveLength(2);
  });

  it('F11 hides sidebar, header, window buttons and tabs; Escape brings them back', async () => {
    inNativeWindow();
    useTabStore.getState().openTab({ id: 1, title: 'a' });
    const { container } = await mountApp();
    const parts = () =>
      ['.ant-layout-sider', '.ant-layout-header', '[data-window-controls]', '[data-note-tab-bar]'].map(
        (s) => container.querySelector(s) !== null,
      );
    expect(parts()).toEqual([true, true, true, true]);
    fireEvent.keyDown(window, { key: 'F11' });
    expect(parts()).toEqual([false, false, false, false]);
    expect((container.querySelector('.ant-layout-content') as HTMLElement).style.padding).toBe('0px');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(parts()).toEqual([true, true, true, true]);
  });

  it('switches theme from the menu, and draws the star field only in the starry theme', async () => {
    const { container } = await mountApp();
    const pick = async (label: string) => {
      fireEvent.click(screen.getByRole('button', { name: '切换主题' }));
      fireEvent.click(await screen.findByText(label));
    };
    const attrs = () => [document.documentElement.dataset.theme, document.documentElement.dataset.themeCategory];
    await pick('星空沉浸');
    expect(attrs()).toEqual(['dark-starry', 'dark']);
    expect(container.querySelector('canvas[data-starry-background]')).not.toBeNull();
    await pick('摩卡棕夜');
    expect(attrs()).toEqual(['dark-mocha', 'dark']);
    expect(container.querySelector('canvas[data-starry-background]')).toBeNull();
    await pick('暖木书房');
    expect(attrs()).toEqual(['light-warm', 'light']);
    expect(useUiStore.getState().darkTheme).toBe('dark-mocha');
  });

  it('draws no window buttons in a browser tab, where they could not act', async () => {
    await mountApp();
    expect(screen.queryByTitle('最小化')).toBeNull();
    expect(screen.queryByTitle('关闭')).toBeNull();
  });

  it('drives the window through the shell’s window commands', async () => {
    inNativeWindow();
    const { container } = await mountApp();
    const strip = container.querySelector('[data-drag-strip]')!;
    fireEvent.click(screen.getByTitle('最小化'));
    fireEvent.click(screen.getByTitle('关闭'));
    fireEvent.click(screen.getByTitle('最大化'));
    expect(await screen.findByTitle('还原')).toBeTruthy();
    fireEvent.mouseDown(strip, { button: 0, buttons: 1, detail: 2 });
    expect(await screen.findByTitle('最大化')).toBeTruthy();
    fireEvent.mouseDown(strip, { button: 0, buttons: 1, detail: 1 });
    fireEvent.mouseDown(strip, { button: 2, buttons: 2, detail: 1 });
    fireEvent.mouseDown(strip, { button: 0, buttons: 3, detail: 1 });
    await settle();
    const windowCalls = shell
      .calls()
      .filter((c) => c.cmd.startsWith('plugin:window|') && c.cmd !== 'plugin:window|is_maximized')
      .map((c) => [c.cmd.slice('plugin:window|'.length), c.args.label]);
    expect(windowCalls).toEqual([
      ['minimize', 'main'],
      ['close', 'main'],
      ['toggle_maximize', 'main'],
      ['toggle_maximize', 'main'],
      ['start_dragging', 'main'],
    ]);
  });

  it('follows a resize of the window to show maximise or restore', async () => {
    inNativeWindow();
    await mountApp();
    expect(screen.getByTitle('最大化')).toBeTruthy();
    maximized = true;
    act(() => shell.emit('window:resized', { width: 1, height: 1 }));
    expect(await screen.findByTitle('还原')).toBeTruthy();
  });
});

describe('update checks', () => {
  const update = { version: '1.2.0', currentVersion: '1.0.0', body: '修复若干问题', date: null, rid: 9 };

  it('checks 5 s after mount and every 30 minutes from the mount on, and offers what it finds', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });
    let answer: unknown = null;
    shell.on('plugin:updater|check', () => answer);
    window.location.hash = '#/';
    render(<App />);
    const checks = () => shell.calls('plugin:updater|check').length;
    await act(() => vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 10));
    expect(checks()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(checks()).toBe(1);
    expect(screen.queryByText('有可用更新')).toBeNull();
    answer = update;
    await act(() => vi.advanceTimersByTimeAsync(CHECK_EVERY_MS - FIRST_CHECK_MS));
    expect(checks()).toBe(2);
    expect(screen.getByText('有可用更新')).toBeTruthy();
    answer = null;
    await act(() => vi.advanceTimersByTimeAsync(CHECK_EVERY_MS));
    expect(checks()).toBe(3);
    // A check that finds nothing leaves the offer in place.
    expect(screen.getByText('有可用更新')).toBeTruthy();
  });

  it.each([
    { answer: () => null, text: '已是最新版本' },
    {
      answer: () => {
        throw new Reject('网络错误');
      },
      text: '检查更新失败：网络错误',
    },
  ])('a tray check reports $text', async ({ answer, text }) => {
    shell.on('plugin:updater|check', answer);
    await mountApp();
    act(() => shell.emit('tray:check-update', null));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByText('正在检查更新…')).toBeNull();
  });

  it('a tray check that finds an update opens the dialog, and closing it keeps the badge', async () => {
    shell.on('plugin:updater|check', () => update);
    await mountApp();
    act(() => shell.emit('tray:check-update', null));
    expect(await screen.findByText('软件更新')).toBeTruthy();
    expect(screen.getByText('修复若干问题')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '稍后' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: '安装更新' })).toBeNull());
    const badge = screen.getByText('有可用更新');
    expect(badge.closest('button')?.title).toBe('发现新版本 v1.2.0，点击查看更新');
    fireEvent.click(badge);
    expect(await screen.findByRole('button', { name: '安装更新' })).toBeTruthy();
  });
});

describe('keyboard', () => {
  it('Ctrl+K toggles the palette, F1 the shortcut sheet, Ctrl+N opens the new-note dialog', async () => {
    await mountApp();
    const palette = () => document.querySelector('[data-command-palette]');
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    await waitFor(() => expect(palette()).not.toBeNull());
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    await waitFor(() => expect(palette()).toBeNull());
    fireEvent.keyDown(window, { key: 'K', ctrlKey: true, shiftKey: true });
    await settle();
    expect(palette()).toBeNull();

    fireEvent.keyDown(window, { key: 'F1' });
    expect(await screen.findByText('键盘快捷键')).toBeTruthy();
    expect(document.querySelectorAll('[data-shortcut-row]')).toHaveLength(23);

    fireEvent.keyDown(window, { key: 'N', ctrlKey: true, shiftKey: true });
    expect(useUiStore.getState().createModalOpen).toBe(true);
  });
});
