// Unsaved text anywhere in the page, and the one question asked before any of it would be
// thrown away (a tab closed, the day changed, the page reloaded, the window closed, the program
// quit from the tray, by a signal or for an update).

import { useEffect, useRef } from 'react';
import { Button, Modal } from 'antd';
import { getNote } from '../api/commands';
import { onBackEndEvent } from '../api/events';
import { closeWindow, exitApp, onWindowCloseRequested, restartApp } from '../api/shell';
import { showError } from '../feedback';
import { dropDraft, flushDrafts, loadStoredDrafts, noteDraftKey, peekOfferedDraft } from '../stores/draftStore';
import { useTabStore } from '../stores/tabStore';
import { isComposing } from '../utils/ime';

export type UnsavedAnswer = 'save' | 'discard' | 'cancel';

/** Saves and answers whether it worked (false also when the save asked and was cancelled). */
export type Saver = () => Promise<boolean>;

// ---- The note on screen in the editor page, and the daily page ----

const noteSavers = new Map<number, Saver>();
const saverWaiters = new Map<number, ((save: Saver) => void)[]>();

/** The editor page showing note `id` says how to save it; the returned function withdraws that. */
export function provideNoteSaver(id: number, save: Saver): () => void {
  noteSavers.set(id, save);
  for (const wake of saverWaiters.get(id) ?? []) wake(save);
  saverWaiters.delete(id);
  return () => {
    if (noteSavers.get(id) === save) noteSavers.delete(id);
  };
}

/**
 * Saves the note of tab `id`. A note not on screen keeps its changes as a draft; it is opened
 * first, so its save goes through the editor page's checks like any other.
 */
export function saveNoteTab(id: number, navigate: (to: string) => void): Promise<boolean> {
  const ready = noteSavers.get(id);
  if (ready) return ready();
  return new Promise<boolean>((resolve) => {
    const timer = setTimeout(() => {
      saverWaiters.set(id, (saverWaiters.get(id) ?? []).filter((w) => w !== wake));
      resolve(false);
    }, 15000);
    const wake = (save: Saver) => {
      clearTimeout(timer);
      // After the page's first render, so the save sees the loaded draft.
      setTimeout(() => void save().then(resolve, () => resolve(false)), 0);
    };
    saverWaiters.set(id, [...(saverWaiters.get(id) ?? []), wake]);
    navigate(`/notes/${id}`);
  });
}

/** Other unsaved text (the daily page's). */
interface OtherWork {
  dirty(): boolean;
  save: Saver;
  /** Gives the text up. */
  discard(): void;
}
const others = new Set<OtherWork>();

export function provideUnsavedWork(work: OtherWork): () => void {
  others.add(work);
  return () => others.delete(work);
}

export function hasUnsavedWork(): boolean {
  return useTabStore.getState().tabs.some((t) => t.dirty) || [...others].some((w) => w.dirty());
}

/** Gives up every unsaved text: the drafts of dirty tabs and the other pages' text. */
function discardAllWork() {
  for (const work of [...others]) if (work.dirty()) work.discard();
  for (const tab of useTabStore.getState().tabs.filter((t) => t.dirty)) {
    void dropDraft(noteDraftKey(tab.id));
    useTabStore.getState().setTabDirty(tab.id, false);
  }
}

/** Saves everything unsaved, stopping at the first save that does not go through. */
export async function saveAllWork(navigate: (to: string) => void): Promise<boolean> {
  for (const work of [...others]) if (work.dirty() && !(await work.save())) return false;
  for (const tab of useTabStore.getState().tabs.filter((t) => t.dirty))
    if (!(await saveNoteTab(tab.id, navigate))) return false;
  return true;
}

/** Ctrl+S or Cmd+S without Shift or Alt (Ctrl+Shift+S is the editor's strikethrough). */
export function isSaveKey(e: KeyboardEvent): boolean {
  return (
    (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 's' && !isComposing(e)
  );
}

/**
 * Ctrl+S (Cmd+S) anywhere on the page runs the latest `save`; returns a ref to it, for other
 * listeners that live as long as the page.
 */
export function useSaveShortcut<T>(save: () => Promise<T>) {
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isSaveKey(e)) return;
      e.preventDefault();
      void saveRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return saveRef;
}

// ---- The question ----

/** Asks whether to save `what` first: "保存", "不保存" or "取消" (also closing the dialog). */
export function askUnsaved(what: string): Promise<UnsavedAnswer> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (a: UnsavedAnswer) => {
      if (answered) return;
      answered = true;
      dialog.destroy();
      resolve(a);
    };
    const dialog = Modal.confirm({
      title: `${what}有未保存的更改`,
      content: '先保存吗？不保存，这些更改将丢失。',
      closable: true,
      maskClosable: false,
      onCancel: () => answer('cancel'),
      footer: () => (
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 12 }} data-unsaved-question>
          <Button onClick={() => answer('cancel')}>取消</Button>
          <Button danger onClick={() => answer('discard')}>
            不保存
          </Button>
          <Button type="primary" onClick={() => answer('save')} autoFocus>
            保存
          </Button>
        </div>
      ),
    });
  });
}

// ---- Leaving the page ----

function beforeUnload(e: BeforeUnloadEvent) {
  if (!hasUnsavedWork()) return;
  e.preventDefault();
  // Older engines show their question only when this is set.
  e.returnValue = '';
}

let navigateTo: (to: string) => void = () => {};
let closing = false;

/**
 * Runs `leave` once unsaved text is saved or given up; cancelling the question stays. `quits`:
 * the page goes with it, so given-up text loses its drafts too.
 */
async function leaveAsking(leave: () => Promise<void>, quits: boolean) {
  if (closing) return;
  closing = true;
  try {
    if (hasUnsavedWork()) {
      const answer = await askUnsaved('');
      if (answer === 'cancel') return;
      if (answer === 'save' && !(await saveAllWork(navigateTo))) return;
      if (answer === 'discard' && quits) discardAllWork();
    }
    // Whatever is left unsaved goes to disk before the page does.
    if (quits) await flushDrafts();
    await leave();
  } catch (e) {
    showError(e);
  } finally {
    closing = false;
  }
}

/** Closes the window (hides it, or quits without a tray) once unsaved text is saved or given up. */
export const closeWindowAsking = () => leaveAsking(closeWindow, false);

/** Quits the program (the tray's 退出, a quit signal) after the same question. */
export const quitAsking = () => leaveAsking(exitApp, true);

/** Restarts the program (an installed update) after the same question. */
export const restartAsking = () => leaveAsking(restartApp, true);

/** Tabs for the notes whose drafts an earlier run left, so each is offered back when opened. */
async function reopenLeftDrafts() {
  const keys = await loadStoredDrafts();
  for (const key of keys) {
    const id = Number(key.startsWith('note-') ? key.slice(5) : NaN);
    if (!Number.isSafeInteger(id)) continue;
    try {
      const note = await getNote(id);
      useTabStore.getState().openTab({ id, title: peekOfferedDraft(key)?.title || note.title || '未命名', sourceFileType: note.source_file_type }, { background: true });
    } catch {
      // The note is gone: so is what its draft was for.
      void dropDraft(key);
    }
  }
}

/**
 * Asks before unsaved text goes with the page: the browser's own question on a reload or on
 * leaving the page, and this page's question when the native window is to close.
 */
export function UnsavedGuard({ navigate }: { navigate: (to: string) => void }) {
  navigateTo = navigate;
  useEffect(() => {
    window.addEventListener('beforeunload', beforeUnload);
    // A page going away keeps its text on disk, whatever the answer to the browser's question.
    const flush = () => void flushDrafts();
    window.addEventListener('pagehide', flush);
    const unlisten = onWindowCloseRequested(() => void closeWindowAsking());
    const unlistenQuit = onBackEndEvent('app:quit-requested', (request) => {
      // A signal leaves a short grace: the drafts go to disk before anything is asked.
      if (request?.signal) void flushDrafts().then(() => quitAsking());
      else void quitAsking();
    });
    void reopenLeftDrafts().catch(() => {});
    return () => {
      window.removeEventListener('beforeunload', beforeUnload);
      window.removeEventListener('pagehide', flush);
      void unlisten.then((stop) => stop(), () => {});
      void unlistenQuit.then((stop) => stop(), () => {});
    };
  }, []);
  return null;
}
