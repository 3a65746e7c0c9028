import { describe, expect, it, vi } from 'vitest';
import { FakeShell, Reject, settle } from '../test/fakeShell';

// Each test gets a page of its own: a new store, a new write guard, a new bridge to a new shell.
async function freshPage() {
  vi.resetModules();
  const bridge = await import('../bridge');
  const shell = new FakeShell();
  bridge.useTransport(shell);
  const ui = await import('./uiStore');
  return { shell, ui, store: ui.useUiStore };
}

const storeWrites = (shell: FakeShell) =>
  shell.calls().filter((f) => f.cmd.startsWith('plugin:store|') && f.cmd !== 'plugin:store|load');

describe('uiStore', () => {
  it('starts with the defaults and derives the active theme from the category', async () => {
    const { store } = await freshPage();
    const s = store.getState();
    expect([s.lightTheme, s.darkTheme, s.themeCategory, s.alwaysOnTop]).toEqual(['light-glass', 'dark-starry', 'light', false]);
    expect(s.activeTheme()).toBe('light-glass');
    s.setThemeCategory('dark');
    expect(store.getState().activeTheme()).toBe('dark-starry');
  });

  it('toggles the sidebar', async () => {
    const { store } = await freshPage();
    store.getState().toggleSidebar();
    expect(store.getState().sidebarCollapsed).toBe(true);
  });
});

describe('settings persistence', () => {
  it('writes all four values in order on the first change, even of an unpersisted field', async () => {
    const { shell, store } = await freshPage();
    store.getState().toggleSidebar();
    await settle();
    expect(storeWrites(shell).map((f) => [f.cmd, f.args.key, f.args.value])).toEqual([
      ['plugin:store|set', 'lightTheme', 'light-glass'],
      ['plugin:store|set', 'darkTheme', 'dark-starry'],
      ['plugin:store|set', 'themeCategory', 'light'],
      ['plugin:store|set', 'alwaysOnTop', false],
      ['plugin:store|save', undefined, undefined],
    ]);
    expect(shell.calls('plugin:store|load')[0].args).toEqual({ path: 'settings.json' });
  });

  it('writes again only when the combination of the four changes', async () => {
    const { shell, store } = await freshPage();
    const s = store.getState();
    s.setLightTheme('light-glass');
    await settle();
    const first = storeWrites(shell).length;
    s.setLightTheme('light-glass');
    s.toggleSidebar();
    s.setFocusMode(true);
    s.openCreateModal();
    await settle();
    expect(storeWrites(shell)).toHaveLength(first);
    s.setDarkTheme('dark-mocha');
    await settle();
    expect(storeWrites(shell)).toHaveLength(2 * first);
  });

  it('ends a burst of changes with the file holding the last combination', async () => {
    const { shell, store } = await freshPage();
    shell.autoReply = false;
    const s = store.getState();
    s.setLightTheme('light-warm');
    s.setDarkTheme('dark-mocha');
    s.setThemeCategory('dark');
    // Whatever is waiting at a time is answered last first.
    for (let i = 0; i < 30; i++) {
      await settle(2);
      shell.flushReversed();
    }
    expect(shell.saved.get('settings.json')).toEqual({
      lightTheme: 'light-warm',
      darkTheme: 'dark-mocha',
      themeCategory: 'dark',
      alwaysOnTop: false,
    });
    const saves = shell.calls('plugin:store|save').length;
    expect(saves).toBe(3);
  });

  it('keeps the settings in memory when the store fails, without retrying the same combination', async () => {
    const { shell, store } = await freshPage();
    shell.storeFails = true;
    store.getState().setThemeCategory('dark');
    await settle();
    expect(store.getState().themeCategory).toBe('dark');
    shell.storeFails = false;
    store.getState().toggleSidebar();
    await settle();
    expect(shell.saved.has('settings.json')).toBe(false);
    store.getState().setThemeCategory('light');
    await settle();
    expect(shell.saved.get('settings.json')).toMatchObject({ themeCategory: 'light' });
  });
});

describe('setAlwaysOnTop', () => {
  it('sets the window, then the field, then announces the state', async () => {
    const { shell, store } = await freshPage();
    await store.getState().setAlwaysOnTop(true);
    expect(store.getState().alwaysOnTop).toBe(true);
    const order = shell.calls().filter((f) => !f.cmd.startsWith('plugin:store|'));
    expect(order.map((f) => [f.cmd, f.args])).toEqual([
      ['plugin:window|set_always_on_top', { label: 'main', value: true }],
      ['plugin:event|emit', { event: 'ui:always-on-top-changed', payload: true }],
    ]);
  });

  it('announces nothing when asked to skip the event (a change that came from the tray)', async () => {
    const { shell, store } = await freshPage();
    await store.getState().setAlwaysOnTop(true, { skipEmit: true });
    expect(store.getState().alwaysOnTop).toBe(true);
    expect(shell.calls('plugin:event|emit')).toEqual([]);
  });

  it('leaves the state off and sends nothing when the window refuses', async () => {
    const { shell, store } = await freshPage();
    shell.on('plugin:window|set_always_on_top', () => {
      throw new Reject('Command plugin:window|set_always_on_top not allowed by ACL');
    });
    await store.getState().setAlwaysOnTop(true);
    expect(store.getState().alwaysOnTop).toBe(false);
    expect(shell.calls('plugin:event|emit')).toEqual([]);
  });

  it('keeps the new state when only the announcement fails', async () => {
    const { shell, store } = await freshPage();
    shell.on('plugin:event|emit', () => {
      throw new Reject('emit failed');
    });
    await expect(store.getState().setAlwaysOnTop(true)).resolves.toBeUndefined();
    expect(store.getState().alwaysOnTop).toBe(true);
  });

  it('is persisted as a JSON boolean', async () => {
    const { shell, store } = await freshPage();
    await store.getState().setAlwaysOnTop(true);
    await settle();
    expect(shell.saved.get('settings.json')?.alwaysOnTop).toBe(true);
  });
});

describe('refreshTaskStats', () => {
  it('takes the urgent open count and keeps it when the call fails', async () => {
    const { shell, store } = await freshPage();
    shell.on('get_task_stats', () => ({ totalTodo: 9, totalDone: 1, urgentTodo: 4, overdue: 0, dueToday: 0 }));
    await store.getState().refreshTaskStats();
    expect(store.getState().urgentTodoCount).toBe(4);
    shell.on('get_task_stats', () => {
      throw new Reject('poisoned lock: another task failed inside');
    });
    await store.getState().refreshTaskStats();
    expect(store.getState().urgentTodoCount).toBe(4);
  });
});
