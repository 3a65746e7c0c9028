// What the page does to its note at once, without a save: move it, pin it, open its source file,
// export it and delete it.

import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router';
import { App } from 'antd';
import { deleteNote, exportSingleNote, getSourceFileAbsolutePath, moveNoteToFolder, togglePin } from '../../../api/commands';
import { openPath, saveDialog } from '../../../api/shell';
import type { Id, Note } from '../../../api/types';
import { assetUrl } from '../../../bridge';
import { showError } from '../../../feedback';
import { useTabStore } from '../../../stores/tabStore';
import { exportFileName } from '../noteText';
import type { NoteDocument } from './useNoteDocument';

/** REQUIRES: mounted for one load of `note`, the note `doc` shows. */
export function useNoteActions(note: Note, doc: NoteDocument) {
  const navigate = useNavigate();
  const { message } = App.useApp();
  const [pdfUrl, setPdfUrl] = useState<string | null>(null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const { id } = note;
  const { shows, patchNote } = doc;

  // Kept across renders, so typing does not draw the meta bar again.
  const moveToFolder = useCallback(
    async (folderId: Id | null) => {
      try {
        await moveNoteToFolder(id, folderId);
        patchNote(id, { folder_id: folderId });
        message.success('已移动');
      } catch (e) {
        showError(e, '', message);
      }
    },
    [id, patchNote, message],
  );

  const pin = async () => {
    try {
      const pinned = await togglePin(id);
      patchNote(id, { is_pinned: pinned });
      message.success(pinned ? '已置顶' : '已取消置顶');
    } catch (e) {
      showError(e, '', message);
    }
  };

  /** A PDF shows inside the page; any other source file opens in the system's application. */
  const openSource = async () => {
    try {
      const path = await getSourceFileAbsolutePath(id);
      if (!path) {
        message.warning('原始文件丢失或未关联');
        return;
      }
      if (note.source_file_type === 'pdf') {
        if (shows(id)) setPdfUrl(assetUrl(path));
      } else {
        await openPath(path);
      }
    } catch (e) {
      showError(e, '打开失败: ', message);
    }
  };

  const exportMarkdown = async () => {
    try {
      const path = await saveDialog({
        defaultPath: exportFileName(doc.typedTitle()),
        filters: [{ name: 'Markdown', extensions: ['md'] }],
      });
      if (!path) return;
      await exportSingleNote(id, path);
      message.success('导出成功');
    } catch (e) {
      showError(e, '导出失败: ', message);
    }
  };

  /** Moves the note to the trash and closes its tab; a failure keeps the question open. */
  const remove = async () => {
    setDeleting(true);
    try {
      await deleteNote(id);
    } catch (e) {
      showError(e, '', message);
      return;
    } finally {
      setDeleting(false);
    }
    setDeleteOpen(false);
    message.success('删除成功');
    doc.forget(id);
    useTabStore.getState().closeTab(id);
    navigate('/notes');
  };

  return {
    moveToFolder,
    pin,
    openSource,
    exportMarkdown,
    pdfUrl,
    closePdf: () => setPdfUrl(null),
    remove,
    deleteOpen,
    deleting,
    /** The delete question opens and closes, but stays while the delete runs. */
    askDelete: (open: boolean) => !deleting && setDeleteOpen(open),
  };
}

export type NoteActions = ReturnType<typeof useNoteActions>;
