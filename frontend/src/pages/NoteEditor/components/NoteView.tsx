// A loaded note: the top bar, the title, folder and tags, the body and its backlinks. Mounted
// once per load, so what it holds (a question, a viewer, the editor's losses) starts afresh.

import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router';
import { Input } from 'antd';
import type { FolderOption } from '../../../components/folderTree';
import type { Id, Note } from '../../../api/types';
import { NoteEditor, type DroppedKind } from '../../../editor';
import { useUiStore } from '../../../stores/uiStore';
import { isComposing } from '../../../utils/ime';
import { useLinkFollowing } from '../hooks/useLinkFollowing';
import { useNoteActions } from '../hooks/useNoteActions';
import type { NoteDocument, NoteSurroundings } from '../hooks/useNoteDocument';
import { useNoteTags } from '../hooks/useNoteTags';
import { BacklinksPanel } from './BacklinksPanel';
import { NoteChooser } from './NoteChooser';
import { NoteMetaBar } from './NoteMetaBar';
import { NoteTopBar } from './NoteTopBar';
import { PdfViewer } from './PdfViewer';

export interface NoteViewProps {
  doc: NoteDocument;
  note: Note;
  surroundings: NoteSurroundings;
  folders: FolderOption[];
}

export function NoteView({ doc, note, surroundings, folders }: NoteViewProps) {
  const navigate = useNavigate();
  const focusMode = useUiStore((s) => s.focusMode);
  const [dropped, setDropped] = useState<DroppedKind[]>([]);
  const id = note.id;
  const tags = useNoteTags(id, surroundings, doc.shows);
  const links = useLinkFollowing();
  const actions = useNoteActions(note, doc);
  const openBacklink = useCallback((target: Id) => navigate(`/notes/${target}`), [navigate]);

  return (
    <div
      className={focusMode ? 'editor-page editor-page-focus' : 'editor-page'}
      data-page="NoteEditorPage" data-note-editor={id} data-would-drop={dropped.join(' ') || undefined}>
      <NoteTopBar note={note} dirty={doc.dirty} saving={doc.saving} onSave={() => void doc.save()} actions={actions} />
      <div className="editor-body">
        <div className="editor-content-area">
          {/* A long title wraps instead of being cut at the window's edge; it stays one line of text. */}
          <Input.TextArea
            variant="borderless"
            className="editor-title"
            placeholder="笔记标题"
            autoSize={{ minRows: 1 }}
            value={doc.title}
            onKeyDown={(e) => e.key === 'Enter' && !isComposing(e) && e.preventDefault()}
            onChange={(e) => doc.onTitleChange(e.target.value.replace(/\r?\n/g, ' '))}
          />
          <NoteMetaBar
            folderId={note.folder_id}
            folderOptions={folders}
            noteTags={tags.noteTags}
            allTags={tags.allTags}
            onFolderChange={actions.moveToFolder}
            onTagsChange={tags.onTagsChange}
            onCreateTag={tags.onCreateTag}
          />
          <NoteEditor
            content={doc.editorContent}
            noteId={id}
            docKey={doc.docKey}
            placeholder="开始写点什么..."
            onChange={doc.onBodyChange}
            onWikiLinkClick={links.followLink}
            onDroppedContent={setDropped}
            lossCheck={doc.lossCheck}
          />
          <BacklinksPanel backlinks={surroundings.backlinks} onOpen={openBacklink} />
        </div>
      </div>
      <PdfViewer title={note.title} url={actions.pdfUrl} onClose={actions.closePdf} />
      <NoteChooser choice={links.choice} onClose={links.closeChoice} onOpen={links.choose} />
    </div>
  );
}
