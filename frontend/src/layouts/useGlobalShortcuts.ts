import { useEffect, useRef } from 'react';

export interface ShortcutActions {
  togglePalette(): void;
  toggleSheet(): void;
  focusMode(): boolean;
  setFocusMode(on: boolean): void;
  back(): void;
  forward(): void;
  newNote(): void;
}

/**
 * The frame's key bindings, on the page's window. They fire wherever the focus is, also in a
 * text field or the editor. Ctrl may be the Command key.
 */
export function handleShortcut(e: KeyboardEvent, a: ShortcutActions): void {
  const mod = e.ctrlKey || e.metaKey;
  if (mod && e.key === 'k') {
    e.preventDefault();
    a.togglePalette();
  } else if (e.key === 'F1') {
    e.preventDefault();
    a.toggleSheet();
  } else if (e.key === 'Escape') {
    // The key still reaches whatever else listens for it.
    if (a.focusMode()) a.setFocusMode(false);
  } else if (e.key === 'F11') {
    e.preventDefault();
    a.setFocusMode(!a.focusMode());
  } else if (e.altKey && e.key === 'ArrowLeft') {
    e.preventDefault();
    a.back();
  } else if (e.altKey && e.key === 'ArrowRight') {
    e.preventDefault();
    a.forward();
  } else if (mod && (e.key === 'n' || e.key === 'N')) {
    e.preventDefault();
    a.newNote();
  }
}

export function useGlobalShortcuts(actions: ShortcutActions): void {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleShortcut(e, latest.current);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
