// The page of one note: its title, folder, tags, body and backlinks. Saving is explicit (the
// button or Ctrl+S); folder, tags and pin apply at once.

import { useParams } from 'react-router';
import { Empty, Spin } from 'antd';
import { NOTE_GONE_TEXT } from '../../components/noteGone';
import { useFolderOptions } from '../../stores/folderStore';
import { NoteView } from './components/NoteView';
import { useNoteDocument } from './hooks/useNoteDocument';
import './noteEditorPage.css';

export function NoteEditorPage() {
  const params = useParams();
  const doc = useNoteDocument(Number(params.id));
  // The folder list every view shares: read once for each change of the folders, not per note.
  const folders = useFolderOptions();

  if (doc.gone) {
    return (
      <div className="flex h-full items-center justify-center" data-page="NoteEditorPage" data-note-gone>
        <Empty description={NOTE_GONE_TEXT} />
      </div>
    );
  }

  if (doc.loading || !doc.note || !doc.surroundings) {
    return (
      <div className="flex h-full items-center justify-center" data-page="NoteEditorPage" data-note-loading>
        <Spin size="large" />
      </div>
    );
  }

  return <NoteView doc={doc} note={doc.note} surroundings={doc.surroundings} folders={folders} />;
}
