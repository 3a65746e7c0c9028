// Images added to a note: the back end stores each one in the note's folder and answers with
// its full path; the content keeps the host-independent asset address of that path.

import type { Editor } from '@tiptap/core';
import { NodeSelection, type Transaction } from '@tiptap/pm/state';
import { message } from 'antd';
import { assetUrl } from '../bridge';
import { saveNoteImage, saveNoteImageFromPath } from '../api/commands';
import type { Id } from '../api/types';
import { showError } from '../feedback';

export const SAVE_NOTE_FIRST = '请先保存笔记后再插入图片';
export const IMAGE_FILTER = { name: '图片', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'] };

/** Standard base64 of the file's bytes, without a "data:" prefix. */
export function fileToBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error?.message ?? '读取文件失败');
    reader.readAsDataURL(file);
  });
}

/** The image files among a clipboard's or a drop's files. */
export function imageFiles(files: FileList | null | undefined): File[] {
  return [...(files ?? [])].filter((f) => f.type.startsWith('image/'));
}

/**
 * Inserts an image at `at` (or at the cursor) and answers the position right after it. After an
 * insert the image is selected, so inserting the next one over the selection would replace it.
 */
export function insertImage(editor: Editor, src: string, at?: number): number {
  const node = { type: 'imageResize', attrs: { src } };
  const chain = editor.chain().focus();
  const selected = editor.state.selection;
  // A selected image (the last one inserted, say) stays: the new one goes after it.
  if (at === undefined && selected instanceof NodeSelection) at = selected.to;
  (at === undefined ? chain.insertContent(node) : chain.insertContentAt(at, node)).run();
  const { selection } = editor.state;
  return selection instanceof NodeSelection ? selection.to : selection.head;
}

/**
 * Stores each source in turn with `store` and inserts the results in order, each right after
 * the one before, starting at the cursor. A failure is reported and the next source goes on.
 * `stillHere` says whether the editor still shows the note the images belong to; an answer that
 * arrives after a switch is not inserted elsewhere.
 */
async function addImages<T>(
  editor: Editor,
  sources: T[],
  store: (source: T) => Promise<string>,
  stillHere: () => boolean,
): Promise<void> {
  // Where the next image goes, kept in step with edits made while a file is being stored.
  let next: number | undefined;
  const follow = ({ transaction }: { transaction: Transaction }) => {
    if (next !== undefined) next = transaction.mapping.map(next);
  };
  editor.on('transaction', follow);
  try {
    for (const source of sources) {
      if (editor.isDestroyed || !stillHere()) return;
      try {
        const path = await store(source);
        if (editor.isDestroyed || !stillHere()) return;
        const at = next;
        next = undefined;
        next = insertImage(editor, assetUrl(path), at);
      } catch (e) {
        showError(e, '图片插入失败: ');
      }
    }
  } finally {
    editor.off('transaction', follow);
  }
}

/** Pasted or dropped image files. */
export function addImageFiles(editor: Editor, noteId: Id | null | undefined, files: File[], stillHere = () => true) {
  if (noteId == null) {
    message.warning(SAVE_NOTE_FIRST);
    return Promise.resolve();
  }
  return addImages(editor, files, async (f) => saveNoteImage(noteId, f.name, await fileToBase64(f)), stillHere);
}

/** Image files chosen in the open dialog, by path. */
export function addImagePaths(editor: Editor, noteId: Id, paths: string[], stillHere = () => true) {
  return addImages(editor, paths, (p) => saveNoteImageFromPath(noteId, p), stillHere);
}
