import { describe, expect, it, vi } from 'vitest';
import { handleShortcut, type ShortcutActions } from './useGlobalShortcuts';

function actions(focus = false) {
  const a = {
    togglePalette: vi.fn(),
    toggleSheet: vi.fn(),
    focusMode: () => focus,
    setFocusMode: vi.fn(),
    back: vi.fn(),
    forward: vi.fn(),
    newNote: vi.fn(),
  };
  return a;
}

type Called = keyof Omit<ShortcutActions, 'focusMode'>;

describe('frame shortcuts', () => {
  it.each<{ keys: KeyboardEventInit; focus?: boolean; called: Called | null; arg?: unknown; prevented: boolean }>([
    { keys: { key: 'k', ctrlKey: true }, called: 'togglePalette', prevented: true },
    { keys: { key: 'k', metaKey: true }, called: 'togglePalette', prevented: true },
    { keys: { key: 'K', ctrlKey: true, shiftKey: true }, called: null, prevented: false },
    { keys: { key: 'F1' }, called: 'toggleSheet', prevented: true },
    { keys: { key: 'F11' }, called: 'setFocusMode', arg: true, prevented: true },
    { keys: { key: 'F11' }, focus: true, called: 'setFocusMode', arg: false, prevented: true },
    { keys: { key: 'Escape' }, focus: true, called: 'setFocusMode', arg: false, prevented: false },
    { keys: { key: 'Escape' }, called: null, prevented: false },
    { keys: { key: 'ArrowLeft', altKey: true }, called: 'back', prevented: true },
    { keys: { key: 'ArrowRight', altKey: true }, called: 'forward', prevented: true },
    { keys: { key: 'ArrowLeft' }, called: null, prevented: false },
    { keys: { key: 'n', ctrlKey: true }, called: 'newNote', prevented: true },
    { keys: { key: 'N', ctrlKey: true, shiftKey: true }, called: 'newNote', prevented: true },
    { keys: { key: 'n' }, called: null, prevented: false },
  ])('$keys.key ctrl=$keys.ctrlKey shift=$keys.shiftKey alt=$keys.altKey focus=$focus', ({ keys, focus, called, arg, prevented }) => {
    const a = actions(focus);
    const e = new KeyboardEvent('keydown', { ...keys, cancelable: true });
    handleShortcut(e, a);
    const names: Called[] = ['togglePalette', 'toggleSheet', 'setFocusMode', 'back', 'forward', 'newNote'];
    for (const name of names) expect(a[name]).toHaveBeenCalledTimes(name === called ? 1 : 0);
    if (arg !== undefined) expect(a.setFocusMode).toHaveBeenCalledWith(arg);
    expect(e.defaultPrevented).toBe(prevented);
  });
});
