// The meeting point between replacing the whole library (a snapshot import or a pull) and the
// unsaved text open in the page. The sync settings call these functions around every replace;
// the note editor answers them. A draft written against the old library never reaches a note of
// the new one: it is kept as a new note or discarded, as the user chose, before the replace or,
// when that question did not settle it, once its note is next shown.

import { createElement } from 'react';
import { Button, Modal, message } from 'antd';
import { createNote } from '../api/commands';
import type { Draft } from '../stores/draftStore';
import { showError } from '../feedback';
import {
  dropDraft,
  loadStoredDrafts,
  noteDraftKey,
  offeredDraftKeys,
  peekDraft,
  peekOfferedDraft,
  putDraft,
} from '../stores/draftStore';
import { useTabStore } from '../stores/tabStore';

/** The replace about to happen, for the question's wording. */
export interface LibraryReplace {
  /** "导入" or "拉取". */
  kind: 'import' | 'pull';
}

export type DraftAnswer = 'keep' | 'discard' | 'cancel';

export interface UnsavedDraft {
  id: number;
  title: string;
  content: string;
}

/** The note editor on screen: its unsaved text, and a reload from the library. */
export interface OpenEditor {
  id: number;
  draft(): { title: string; content: string } | null;
  /** Shows the note as the library now holds it, forgetting the unsaved text. */
  reload(): void;
}

let editor: OpenEditor | null = null;

export function provideOpenEditor(open: OpenEditor): () => void {
  editor = open;
  return () => {
    if (editor === open) editor = null;
  };
}

/** What the question before a replace settled: each draft's answer and the text it was given for. */
type Answers = Map<number, { answer: 'keep' | 'discard'; text: string }>;

/** Set from the question until the replace ends: saves wait for the new library. */
let pending: { kind: LibraryReplace['kind']; answers: Answers } | null = null;

/**
 * Drafts of notes whose library a replace has since replaced, not settled by its question (typed
 * after it, left by an earlier run, or kept but not saved): by note id, with the replace's kind.
 * The editor never takes one up as its note's text; it asks about it when the note is shown.
 */
const setAside = new Map<number, LibraryReplace['kind']>();

/** True while the draft of note `id` belongs to a library since replaced. */
export function draftSetAside(id: number): boolean {
  return setAside.has(id);
}

const textOf = (d: { title: string; content: string }) => `${d.title}\u0000${d.content}`;

export const REPLACING_TEXT = '正在替换资料库，草稿未保存，完成后会询问如何处理';

/** True while a replace is under way; the editor keeps its text unsaved meanwhile. */
export function libraryReplacing(): boolean {
  return pending !== null;
}

/** Every unsaved note draft of the open tabs, a draft an earlier run left for one included. */
export function unsavedDrafts(): UnsavedDraft[] {
  const out: UnsavedDraft[] = [];
  for (const tab of useTabStore.getState().tabs) {
    const key = noteDraftKey(tab.id);
    const shown = editor?.id === tab.id && !setAside.has(tab.id) ? editor.draft() : null;
    const text = shown ?? (tab.dirty ? peekDraft(key) : undefined) ?? peekOfferedDraft(key);
    if (text) out.push({ id: tab.id, title: text.title, content: text.content });
  }
  return out;
}

const KIND_TEXT = { import: '导入', pull: '拉取' } as const;

/** Asks what becomes of the drafts: "存为新笔记", "丢弃" or "取消导入/拉取" (also closing the dialog). */
export function askAboutDrafts(replace: LibraryReplace, drafts: UnsavedDraft[]): Promise<DraftAnswer> {
  const kind = KIND_TEXT[replace.kind];
  const titles = drafts
    .slice(0, 5)
    .map((d) => `“${d.title.trim() || '无标题'}”`)
    .join('、');
  return new Promise((resolve) => {
    let answered = false;
    const answer = (a: DraftAnswer) => {
      if (answered) return;
      answered = true;
      dialog.destroy();
      resolve(a);
    };
    const dialog = Modal.confirm({
      title: `${drafts.length} 个标签页有未保存的更改`,
      content: `${titles}${drafts.length > 5 ? ' 等' : ''}的更改尚未保存。${kind}会替换整个资料库，这些更改不会写入${kind}后的笔记。要把它们存为新笔记吗？`,
      closable: true,
      maskClosable: false,
      onCancel: () => answer('cancel'),
      footer: () =>
        createElement(
          'div',
          { style: { display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 12 }, 'data-draft-question': '' },
          createElement(Button, { onClick: () => answer('cancel') }, `取消${kind}`),
          createElement(Button, { danger: true, onClick: () => answer('discard') }, '丢弃'),
          createElement(Button, { type: 'primary', autoFocus: true, onClick: () => answer('keep') }, '存为新笔记'),
        ),
    });
  });
}

/**
 * Runs before a replace is confirmed: settles unsaved drafts (kept as new notes, discarded, or the
 * replace cancelled). Resolves false when the user cancels the replace.
 */
export async function settleDraftsBeforeReplace(replace: LibraryReplace): Promise<boolean> {
  // The drafts an earlier run left are among those asked about.
  await loadStoredDrafts().catch(() => []);
  const drafts = unsavedDrafts();
  const answers: Answers = new Map();
  if (drafts.length > 0) {
    const answer = await askAboutDrafts(replace, drafts);
    if (answer === 'cancel') return false;
    for (const d of drafts) answers.set(d.id, { answer, text: textOf(d) });
  }
  pending = { kind: replace.kind, answers };
  return true;
}

/** The replace did not happen (declined or failed): the drafts stay as they are. */
export function libraryReplaceEnded(): void {
  pending = null;
}

/** The draft is settled: the tab shows its note as stored, and nothing of the draft is left. */
function forget(id: number) {
  setAside.delete(id);
  useTabStore.getState().setTabDirty(id, false);
  void dropDraft(noteDraftKey(id));
}

/** Keeps `draft` for the question asked when its note is next shown. */
function putAside(draft: UnsavedDraft, kind: LibraryReplace['kind'], base = peekDraft(noteDraftKey(draft.id))?.base ?? null) {
  const key = noteDraftKey(draft.id);
  if (!peekOfferedDraft(key) && textOf(peekDraft(key) ?? { title: '', content: '' }) !== textOf(draft))
    putDraft(key, { title: draft.title, content: draft.content, base });
  setAside.set(draft.id, kind);
}

const saveAsNewNote = async (d: { title: string; content: string }) => {
  const note = await createNote({ title: d.title.trim() || '无标题', content: d.content, folder_id: null });
  useTabStore.getState().openTab({ id: note.id, title: note.title }, { background: true });
  return note;
};

/**
 * Runs after a replace succeeded: every open editor reloads its note from the new library. The
 * drafts the question settled go or become new notes, opened in tabs of their own; every other
 * one (a draft typed while the replace ran, one whose text changed since its answer, one left by
 * an earlier run, one whose new note could not be made) is put aside for its note's next showing.
 */
export async function libraryReplaced(): Promise<void> {
  await loadStoredDrafts().catch(() => []);
  const kind = pending?.kind ?? 'import';
  const answers: Answers = pending?.answers ?? new Map();
  const drafts = unsavedDrafts();
  const keep: { draft: UnsavedDraft; base: Draft['base'] }[] = [];
  for (const d of drafts) {
    const answer = answers.get(d.id);
    if (answer?.answer === 'keep') {
      keep.push({ draft: d, base: peekDraft(noteDraftKey(d.id))?.base ?? null });
      forget(d.id);
    } else if (answer?.answer === 'discard' && answer.text === textOf(d)) {
      forget(d.id);
    } else {
      putAside(d, kind);
    }
  }
  const tabs = useTabStore.getState();
  // A tab marked unsaved without any text has nothing to keep.
  for (const tab of tabs.tabs) if (tab.dirty && !drafts.some((d) => d.id === tab.id)) tabs.setTabDirty(tab.id, false);
  for (const key of offeredDraftKeys()) {
    const id = Number(key.startsWith('note-') ? key.slice(5) : NaN);
    if (Number.isSafeInteger(id)) setAside.set(id, kind);
  }
  editor?.reload();
  pending = null;
  let kept = 0;
  for (const { draft, base } of keep) {
    try {
      await saveAsNewNote(draft);
      kept++;
    } catch (e) {
      showError(e, '保存草稿失败: ');
      putAside(draft, kind, base);
      useTabStore.getState().setTabDirty(draft.id, true);
    }
  }
  if (kept) message.success(`已将 ${kept} 份未保存的草稿存为新笔记`);
}

/** Asks what becomes of a draft put aside by a replace: "存为新笔记" or "丢弃"; 'later' when `signal` aborts first. */
export function askAboutSetAsideDraft(
  kind: LibraryReplace['kind'],
  draft: { title: string },
  signal?: AbortSignal,
): Promise<'keep' | 'discard' | 'later'> {
  const what = KIND_TEXT[kind];
  return new Promise((resolve) => {
    let answered = false;
    const answer = (a: 'keep' | 'discard' | 'later') => {
      if (answered) return;
      answered = true;
      dialog.destroy();
      resolve(a);
    };
    signal?.addEventListener('abort', () => answer('later'), { once: true });
    // Only an answer closes it: the editor shows the note as stored until then.
    const dialog = Modal.confirm({
      title: `「${draft.title.trim() || '无标题'}」有${what}之前未保存的更改`,
      content: `${what}已替换整个资料库，这些更改没有写入${what}后的笔记。要把它们存为新笔记吗？`,
      closable: false,
      keyboard: false,
      maskClosable: false,
      footer: () =>
        createElement(
          'div',
          { style: { display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 12 }, 'data-set-aside-question': '' },
          createElement(Button, { danger: true, onClick: () => answer('discard') }, '丢弃'),
          createElement(Button, { type: 'primary', autoFocus: true, onClick: () => answer('keep') }, '存为新笔记'),
        ),
    });
  });
}

const asking = new Map<number, Promise<void>>();

/**
 * Settles the draft of note `id` put aside by a replace, once its note is shown: asks, then saves
 * it as a new note or gives it up. Unanswered (the page went away) or unsaved, it stays aside.
 * One question per note at a time; resolves at once when nothing is aside.
 */
export function settleSetAsideDraft(id: number, signal?: AbortSignal): Promise<void> {
  const kind = setAside.get(id);
  if (kind === undefined) return Promise.resolve();
  const open = asking.get(id);
  if (open) return open;
  const job = (async () => {
    const key = noteDraftKey(id);
    const draft = peekDraft(key) ?? peekOfferedDraft(key);
    if (!draft) {
      setAside.delete(id);
      return;
    }
    const answer = await askAboutSetAsideDraft(kind, draft, signal);
    if (answer === 'later') return;
    if (answer === 'keep') {
      try {
        const note = await saveAsNewNote(draft);
        message.success(`已将未保存的更改存为新笔记「${note.title}」`);
      } catch (e) {
        showError(e, '保存草稿失败: ');
        return;
      }
    }
    forget(id);
  })().finally(() => asking.delete(id));
  asking.set(id, job);
  return job;
}

/** For tests: nothing pending, nothing aside. */
export function resetLibraryReplace(): void {
  pending = null;
  setAside.clear();
  asking.clear();
}
