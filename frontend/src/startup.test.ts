import { describe, expect, it, vi } from 'vitest';
import { FakeShell, Reject, settle } from './test/fakeShell';

async function startWith(file: Record<string, unknown> | null, tweak: (shell: FakeShell) => void = () => {}) {
  vi.resetModules();
  const bridge = await import('./bridge');
  const shell = new FakeShell();
  if (file) shell.saved.set('settings.json', file);
  tweak(shell);
  bridge.useTransport(shell);
  const { restoreSettings } = await import('./startup');
  const { useUiStore } = await import('./stores/uiStore');
  await restoreSettings();
  const s = useUiStore.getState();
  return { shell, state: [s.lightTheme, s.darkTheme, s.themeCategory, s.alwaysOnTop] };
}

const defaults = ['light-glass', 'dark-starry', 'light', false];

describe('restoring the interface settings', () => {
  it.each([
    ['no settings file', null, defaults],
    ['an empty file', {}, defaults],
    ['a dark theme', { themeCategory: 'dark', darkTheme: 'dark-mocha' }, ['light-glass', 'dark-mocha', 'dark', false]],
    ['all four', { lightTheme: 'light-warm', darkTheme: 'dark-mocha', themeCategory: 'dark', alwaysOnTop: true }, ['light-warm', 'dark-mocha', 'dark', true]],
    ['a value that is no theme key, taken as it is', { lightTheme: 'sepia' }, ['sepia', 'dark-starry', 'light', false]],
    ['empty and non-text values, skipped', { lightTheme: '', darkTheme: 3, themeCategory: null }, defaults],
    ['"alwaysOnTop" as the text "true"', { alwaysOnTop: 'true' }, defaults],
  ])('%s', async (_, file, expected) => {
    const { state } = await startWith(file);
    expect(state).toEqual(expected);
  });

  it('puts the window on top and announces it only for the stored boolean true', async () => {
    const on = await startWith({ alwaysOnTop: true });
    expect(on.shell.calls('plugin:window|set_always_on_top')).toHaveLength(1);
    expect(on.shell.calls('plugin:event|emit')[0].args).toEqual({ event: 'ui:always-on-top-changed', payload: true });
    const text = await startWith({ alwaysOnTop: 'true' });
    expect(text.shell.calls('plugin:window|set_always_on_top')).toHaveLength(0);
  });

  it('goes on quietly when the store cannot be loaded', async () => {
    const { state } = await startWith({ themeCategory: 'dark' }, (shell) => (shell.storeFails = true));
    expect(state).toEqual(defaults);
  });

  it('keeps the themes applied before a later read fails', async () => {
    const { state } = await startWith({ themeCategory: 'dark', alwaysOnTop: true }, (shell) => {
      const get = shell.handlers.get('plugin:store|get')!;
      shell.on('plugin:store|get', (a) => {
        if (a.key === 'alwaysOnTop') throw new Reject('read failed');
        return get(a);
      });
    });
    expect(state).toEqual(['light-glass', 'dark-starry', 'dark', false]);
  });

  it('keeps the defaults when the window refuses to stay on top', async () => {
    const { state, shell } = await startWith({ alwaysOnTop: true }, (shell) =>
      shell.on('plugin:window|set_always_on_top', () => {
        throw new Reject('no window');
      }),
    );
    expect(state).toEqual(defaults);
    expect(shell.calls('plugin:event|emit')).toEqual([]);
  });

  const saves = (shell: FakeShell) => shell.calls('plugin:store|save').length;

  it.each([
    ['a full file', { lightTheme: 'light-warm', darkTheme: 'dark-mocha', themeCategory: 'dark', alwaysOnTop: true }],
    ['a partial file', { themeCategory: 'dark' }],
    ['no file', null],
  ])('writes nothing while restoring %s, nor on a change outside the four', async (_, file) => {
    const { shell } = await startWith(file);
    const { useUiStore } = await import('./stores/uiStore');
    useUiStore.getState().toggleSidebar();
    useUiStore.setState({ urgentTodoCount: 3 });
    await settle();
    expect(saves(shell)).toBe(0);
  });

  it('writes all four once the user changes one of them after the restore', async () => {
    const { shell } = await startWith({ themeCategory: 'dark', darkTheme: 'dark-mocha' });
    const { useUiStore } = await import('./stores/uiStore');
    useUiStore.getState().setLightTheme('light-warm');
    await settle();
    expect(saves(shell)).toBe(1);
    expect(shell.saved.get('settings.json')).toEqual({
      themeCategory: 'dark',
      lightTheme: 'light-warm',
      darkTheme: 'dark-mocha',
      alwaysOnTop: false,
    });
  });
});
