// The meeting point between replacing the whole library (a snapshot import or a pull) and the
// unsaved text open in the page. The sync settings call these functions around every replace;
// the note editor answers them. A draft written against the old library never reaches a note of
// the new one: it is kept as a new note or discarded, as the user chose.

import { createElement } from 'react';
import { Button, Modal, message } from 'antd';
import { createNote } from '../api/commands';
import { showError } from '../feedback';
import { dropDraft, noteDraftKey, peekDraft } from '../stores/draftStore';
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

/** Set from the question until the replace ends: saves wait for the new library. */
let pending: { discard: Set<number> } | null = null;

export const REPLACING_TEXT = '正在替换资料库，草稿未保存，完成后会询问如何处理';

/** True while a replace is under way; the editor keeps its text unsaved meanwhile. */
export function libraryReplacing(): boolean {
  return pending !== null;
}

/** Every unsaved note draft of the open tabs. */
export function unsavedDrafts(): UnsavedDraft[] {
  const out: UnsavedDraft[] = [];
  for (const tab of useTabStore.getState().tabs) {
    if (!tab.dirty) continue;
    const text = editor?.id === tab.id ? editor.draft() : peekDraft(noteDraftKey(tab.id));
    if (text) out.push({ id: tab.id, ...text });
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
  const drafts = unsavedDrafts();
  if (drafts.length === 0) {
    pending = { discard: new Set() };
    return true;
  }
  const answer = await askAboutDrafts(replace, drafts);
  if (answer === 'cancel') return false;
  pending = { discard: new Set(answer === 'discard' ? drafts.map((d) => d.id) : []) };
  return true;
}

/** The replace did not happen (declined or failed): the drafts stay as they are. */
export function libraryReplaceEnded(): void {
  pending = null;
}

/**
 * Runs after a replace succeeded: every open editor reloads its note from the new library. Drafts
 * the user chose to discard go; every other one (a draft typed while the replace ran included)
 * becomes a new note, opened in a tab of its own.
 */
export async function libraryReplaced(): Promise<void> {
  const discard = pending?.discard ?? new Set<number>();
  const drafts = unsavedDrafts().filter((d) => !discard.has(d.id));
  const tabs = useTabStore.getState();
  for (const tab of tabs.tabs) {
    if (!tab.dirty) continue;
    tabs.setTabDirty(tab.id, false);
    void dropDraft(noteDraftKey(tab.id));
  }
  editor?.reload();
  pending = null;
  let kept = 0;
  for (const d of drafts) {
    try {
      const note = await createNote({ title: d.title.trim() || '无标题', content: d.content, folder_id: null });
      useTabStore.getState().openTab({ id: note.id, title: note.title }, { background: true });
      kept++;
    } catch (e) {
      showError(e, '保存草稿失败: ');
    }
  }
  if (kept) message.success(`已将 ${kept} 份未保存的草稿存为新笔记`);
}
