import { fireEvent, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Modal } from 'antd';
import { useTransport } from '../bridge';
import { useTabStore } from '../stores/tabStore';
import { FakeShell, settle } from '../test/fakeShell';
import { closeWindowAsking, provideNoteSaver, provideUnsavedWork } from './unsavedWork';

let shell: FakeShell;
const withdrawn: (() => void)[] = [];

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  useTabStore.getState().closeAllTabs();
});

afterEach(() => {
  for (const withdraw of withdrawn.splice(0)) withdraw();
  Modal.destroyAll();
});

/** Unsaved text of a note tab or of the daily page, whose save gives `saves`. */
function unsaved(where: 'tab' | 'daily', saves: boolean) {
  const seen = { saves: 0 };
  let dirty = true;
  const save = async () => {
    seen.saves++;
    if (saves) dirty = false;
    if (saves && where === 'tab') useTabStore.getState().setTabDirty(4, false);
    return saves;
  };
  if (where === 'tab') {
    useTabStore.getState().openTab({ id: 4, title: '草稿' });
    useTabStore.getState().setTabDirty(4, true);
    withdrawn.push(provideNoteSaver(4, save));
  } else {
    withdrawn.push(provideUnsavedWork({ dirty: () => dirty, save, discard: () => (dirty = false) }));
  }
  return seen;
}

// Waits for the control itself: a question of the test before may still be fading out.
async function answer(choice: string) {
  const control = await waitFor(() => {
    const found =
      choice === '×'
        ? document.querySelector('[data-unsaved-question]')?.closest('.ant-modal')?.querySelector('.ant-modal-close')
        : [...document.querySelectorAll('[data-unsaved-question] button')].find(
            (b) => b.textContent?.replace(/\s+/g, '') === choice,
          );
    expect(found).toBeTruthy();
    return found!;
  });
  fireEvent.click(control);
}

const windowClosed = () => shell.calls('plugin:window|close').length > 0;

describe('closing the window with unsaved text', () => {
  it.each([
    { where: 'tab', choice: '取消', saves: true, saved: 0, closed: false },
    { where: 'tab', choice: '×', saves: true, saved: 0, closed: false },
    { where: 'tab', choice: '不保存', saves: true, saved: 0, closed: true },
    { where: 'tab', choice: '保存', saves: true, saved: 1, closed: true },
    { where: 'tab', choice: '保存', saves: false, saved: 1, closed: false },
    { where: 'daily', choice: '取消', saves: true, saved: 0, closed: false },
    { where: 'daily', choice: '保存', saves: true, saved: 1, closed: true },
    { where: 'daily', choice: '保存', saves: false, saved: 1, closed: false },
  ] as const)('of the $where, $choice (a save that works: $saves)', async ({ where, choice, saves, saved, closed }) => {
    const seen = unsaved(where, saves);
    const closing = closeWindowAsking();
    await answer(choice);
    await closing;
    await settle();
    expect(seen.saves).toBe(saved);
    expect(windowClosed()).toBe(closed);
  });

  it('without unsaved text closes at once', async () => {
    await closeWindowAsking();
    expect(document.querySelector('[data-unsaved-question]')).toBeNull();
    expect(windowClosed()).toBe(true);
  });
});
