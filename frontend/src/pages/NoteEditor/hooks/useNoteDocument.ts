// The note an editor page shows: its loading, the text being edited (kept as a draft while it
// differs from what the edit started from) and its explicit save. Closing the tab or the window
// and a library replace reach the text through the savers this hook provides.

import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { App } from 'antd';
import { getBacklinks, getNote, getNoteTags, listTags, updateNote, NOTE_CHANGED_ELSEWHERE, type NoteBase } from '../../../api/commands';
import type { Id, Note, NoteLink, Tag } from '../../../api/types';
import { errorText } from '../../../bridge';
import { lossQuestion, type LossCheck } from '../../../editor';
import { takeEditorFocus } from '../../../components/editorFocus';
import { REPLACING_TEXT, draftSetAside, libraryReplacing, provideOpenEditor, settleSetAsideDraft } from '../../../components/libraryReplace';
import { noteIsGone } from '../../../components/noteGone';
import { provideNoteSaver, useSaveShortcut } from '../../../components/unsavedWork';
import { showError } from '../../../feedback';
import { dropDraft, loadStoredDrafts, noteDraftKey, peekDraft, putDraft } from '../../../stores/draftStore';
import { useTabStore } from '../../../stores/tabStore';
import { unmatchedLinksNotice } from '../components/UnmatchedLinks';
import { offerLeftDraft } from '../noteDrafts';
import { untitled } from '../noteText';
import { settleConflict } from './noteConflict';
import { writeNoteLinks } from './noteLinks';
import { tagsVersionNow } from './useNoteTags';

/** What a load reads beside the note, for the parts of the page that show it. */
export interface NoteSurroundings {
  allTags: Tag[];
  noteTags: Tag[];
  backlinks: NoteLink[];
  /** The tags' library version when the tags were read: a later change reads them again. */
  tagsVersion: number;
}

/**
 * What the handlers read without waiting for a render. `id` is the note whose data the page
 * holds (null while loading), never merely the id asked for. `base` is the stored title and body
 * the edit started from: a save from an older one asks. `edits` counts changes, so a save knows
 * whether the text moved on while it ran.
 */
interface Live {
  id: Id | null;
  title: string;
  content: string;
  dirty: boolean;
  edits: number;
  saving: boolean;
  base: NoteBase | null;
}

const fresh = (): Live => ({ id: null, title: '', content: '', dirty: false, edits: 0, saving: false, base: null });

export function useNoteDocument(noteId: Id) {
  const navigate = useNavigate();
  const { message, notification, modal } = App.useApp();
  const [note, setNote] = useState<Note | null>(null);
  const [surroundings, setSurroundings] = useState<NoteSurroundings | null>(null);
  const [title, setTitle] = useState('');
  /** The body given to the editor at load; the editor's later changes live in `live.content`. */
  const [editorContent, setEditorContent] = useState('');
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [dirty, setDirty] = useState(false);
  /** The note of an open tab is no longer in the library (an import or a pull replaced it). */
  const [gone, setGone] = useState(false);
  /** Counts reloads of the same note: the stored version taken over this page's, or the library replaced under it. */
  const [reloads, setReloads] = useState(0);
  const lossCheck = useRef<LossCheck | null>(null);
  const live = useRef(fresh());
  const loadSeq = useRef(0);
  const kit = useRef({ message, navigate });
  kit.current = { message, navigate };
  const shows = useCallback((id: Id) => live.current.id === id, []);

  useEffect(() => {
    const seq = ++loadSeq.current;
    const ended = new AbortController();
    live.current = fresh();
    setLoading(true);
    setNote(null);
    setDirty(false);
    setGone(false);
    const tagsVersion = tagsVersionNow();
    const leftDrafts = loadStoredDrafts().catch(() => []);
    Promise.all([getNote(noteId), listTags(), getNoteTags(noteId), getBacklinks(noteId), leftDrafts]).then(
      ([got, allTags, noteTags, backlinks]) => {
        if (seq !== loadSeq.current) return;
        const key = noteDraftKey(got.id);
        const stored = { title: got.title, content: got.content };
        // A draft of the library before a replace is never this note's text: it is asked about.
        const aside = draftSetAside(got.id);
        const draft = aside ? undefined : peekDraft(key);
        const shown = draft ?? stored;
        live.current = { ...fresh(), id: got.id, title: shown.title, content: shown.content, dirty: !!draft, base: draft?.base ?? stored };
        setNote(got);
        setSurroundings({ allTags, noteTags, backlinks, tagsVersion });
        setTitle(shown.title);
        setEditorContent(shown.content);
        setDirty(!!draft);
        const tabs = useTabStore.getState();
        tabs.openTab({ id: got.id, title: got.title, sourceFileType: got.source_file_type });
        if (draft) {
          tabs.updateTabTitle(got.id, untitled(draft.title));
          tabs.setTabDirty(got.id, true);
        }
        setLoading(false);
        if (aside) return void settleSetAsideDraft(got.id, ended.signal);
        if (draft) return;
        // Taken up, the draft is loaded like any other.
        void offerLeftDraft(got.id, stored, ended.signal).then((taken) => taken && seq === loadSeq.current && setReloads((n) => n + 1));
      },
      (e) => {
        if (seq !== loadSeq.current) return;
        setLoading(false);
        // Its tab says so in place; the tab bar closes a tab that holds nothing unsaved.
        if (noteIsGone(errorText(e)) && useTabStore.getState().tabs.some((t) => t.id === noteId)) {
          setGone(true);
          return;
        }
        showError(e, '', kit.current.message);
        kit.current.navigate('/notes');
      },
    );
    return () => ended.abort();
  }, [noteId, reloads]);

  const noteIdShown = note?.id ?? null;
  useEffect(() => {
    if (!loading && noteIdShown !== null) takeEditorFocus(noteIdShown);
  }, [loading, noteIdShown]);

  const edited = useCallback((id: Id) => {
    const l = live.current;
    l.edits++;
    // Undone back to what the edit started from: nothing is unsaved.
    const clean = l.base !== null && l.title === l.base.title && l.content === l.base.content;
    l.dirty = !clean;
    setDirty(!clean);
    useTabStore.getState().setTabDirty(id, !clean);
    if (clean) void dropDraft(noteDraftKey(id));
    else putDraft(noteDraftKey(id), { title: l.title, content: l.content, base: l.base });
  }, []);

  const onTitleChange = (value: string) => {
    if (!note) return;
    live.current.title = value;
    setTitle(value);
    edited(note.id);
    useTabStore.getState().updateTabTitle(note.id, untitled(value));
  };

  const onBodyChange = useCallback(
    (markdown: string) => {
      if (noteIdShown === null || !shows(noteIdShown)) return;
      live.current.content = markdown;
      edited(noteIdShown);
    },
    [noteIdShown, shows, edited],
  );

  /** Shows the stored version again: this page's text was given up or saved elsewhere. */
  const reload = () => {
    live.current.dirty = false;
    setDirty(false);
    setReloads((n) => n + 1);
  };

  /** True once the note is saved. */
  const save = async (): Promise<boolean> => {
    const l = live.current;
    if (l.id === null || !note || l.saving) return false;
    const id = l.id;
    // The draft aside is settled first; the page shows the note as stored, so nothing is left to save.
    if (draftSetAside(id)) {
      await settleSetAsideDraft(id);
      return !draftSetAside(id);
    }
    const typedTitle = l.title;
    const trimmed = typedTitle.trim();
    if (!trimmed) {
      message.warning('标题不能为空');
      return false;
    }
    // A save now could land in the library that is being replaced.
    if (libraryReplacing()) {
      message.warning(REPLACING_TEXT);
      return false;
    }
    l.saving = true;
    try {
      // Asked before every save that would lose something, however often that is.
      const check = lossCheck.current;
      const lost = check?.losses() ?? [];
      if (lost.length) {
        const go = await modal.confirm({
          title: '保存会丢失部分内容',
          content: lossQuestion(lost),
          okText: '仍然保存',
          cancelText: '取消',
          okButtonProps: { danger: true },
        });
        if (!go || !shows(id)) return false;
        check?.accepted();
      }
      const body = l.content;
      const editsAtStart = l.edits;
      setSaving(true);
      let saved: Note;
      const input = { title: trimmed, content: body, folder_id: note.folder_id };
      try {
        saved = await updateNote(id, input, l.base ?? undefined);
      } catch (e) {
        if (!errorText(e).includes(NOTE_CHANGED_ELSEWHERE)) {
          if (shows(id)) showError(e, '', message);
          return false;
        }
        const settled = await settleConflict(id, input, message);
        if (settled === 'stored' && shows(id)) reload();
        if (settled === null || settled === 'stored') return false;
        saved = settled.saved;
      }
      const tabs = useTabStore.getState();
      // Changes typed while the save ran are not in it: they keep the page and the tab unsaved.
      const unchanged = shows(id) ? live.current.edits === editsAtStart : !tabs.tabs.find((t) => t.id === id)?.dirty;
      if (shows(id)) live.current.base = { title: saved.title, content: saved.content };
      if (unchanged) {
        tabs.setTabDirty(id, false);
        tabs.updateTabTitle(id, untitled(saved.title));
        void dropDraft(noteDraftKey(id));
      } else if (shows(id)) {
        const now = live.current;
        putDraft(noteDraftKey(id), { title: now.title, content: now.content, base: now.base });
      }
      if (shows(id)) {
        setNote(saved);
        if (unchanged) {
          live.current.dirty = false;
          setDirty(false);
          if (live.current.title === typedTitle) {
            live.current.title = saved.title;
            setTitle(saved.title);
          }
        }
      }
      const unmatched = await writeNoteLinks(id, body);
      if (unmatched.length) notification.warning(unmatchedLinksNotice(unmatched));
      else message.success('保存成功');
      return true;
    } finally {
      l.saving = false;
      if (shows(id)) setSaving(false);
    }
  };

  const saveRef = useSaveShortcut(save);
  // Closing the tab or the window may ask for this note to be saved.
  useEffect(() => (noteIdShown === null ? undefined : provideNoteSaver(noteIdShown, () => saveRef.current())), [noteIdShown, saveRef]);
  useEffect(
    () =>
      noteIdShown === null
        ? undefined
        : provideOpenEditor({
            id: noteIdShown,
            draft: () => (shows(noteIdShown) && live.current.dirty ? { title: live.current.title, content: live.current.content } : null),
            reload: () => {
              live.current.dirty = false;
              setReloads((n) => n + 1);
            },
          }),
    [noteIdShown, shows],
  );

  /** Applies a change made at once (folder, pin) to the note shown, if it still is `id`. */
  const patchNote = useCallback(
    (id: Id, patch: Partial<Note>) => {
      if (shows(id)) setNote((n) => (n && n.id === id ? { ...n, ...patch } : n));
    },
    [shows],
  );

  /** The note is deleted: its text is no longer unsaved anywhere. */
  const forget = (id: Id) => {
    live.current.dirty = false;
    void dropDraft(noteDraftKey(id));
  };

  return {
    note,
    surroundings,
    loading,
    gone,
    title,
    editorContent,
    /** Changes whenever the editor is to start again from `editorContent`. */
    docKey: note ? `${note.id}:${reloads}` : '',
    dirty,
    saving,
    lossCheck,
    shows,
    /** The title as typed, before a render shows it. */
    typedTitle: () => live.current.title,
    onTitleChange,
    onBodyChange,
    save,
    patchNote,
    forget,
  };
}

export type NoteDocument = ReturnType<typeof useNoteDocument>;
