// The page of one note: its title, folder, tags, body and backlinks. Saving is explicit (the
// button or Ctrl+S); folder, tags and pin apply at once.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate, useParams } from 'react-router';
import { App, Button, Empty, Input, Popconfirm, Spin, theme, Tooltip } from 'antd';
import { ArrowLeft, FileText, Maximize2, Minimize2, Pin, Save, Share2, Trash2 } from 'lucide-react';
import {
  addTagToNote,
  createNote,
  createTag,
  deleteNote,
  exportSingleNote,
  findNoteIdByTitleLoose,
  getBacklinks,
  getNote,
  getNoteTags,
  getSourceFileAbsolutePath,
  listTags,
  moveNoteToFolder,
  removeTagFromNote,
  searchLinkTargets,
  syncNoteLinks,
  togglePin,
  updateNote,
  NOTE_CHANGED_ELSEWHERE,
  type NoteBase,
} from '../../api/commands';
import { openPath, saveDialog } from '../../api/shell';
import type { Id, Note, NoteLink, Tag } from '../../api/types';
import { assetUrl, errorText } from '../../bridge';
import { lossQuestion, NoteEditor, type DroppedKind, type LossCheck } from '../../editor';
import { useLibraryVersion } from '../../stores/libraryStore';
import { useFolderOptions } from '../../stores/folderStore';
import { useTabStore } from '../../stores/tabStore';
import { useUiStore } from '../../stores/uiStore';
import { formatRelativeTime } from '../../utils/format';
import { BacklinksPanel } from './components/BacklinksPanel';
import { NoteChooser } from './components/NoteChooser';
import { NoteMetaBar } from './components/NoteMetaBar';
import { PdfViewer } from './components/PdfViewer';
import { provideNoteSaver, useSaveShortcut } from '../../components/unsavedWork';
import { REPLACING_TEXT, draftSetAside, libraryReplacing, provideOpenEditor, settleSetAsideDraft } from '../../components/libraryReplace';
import { askConflict, askRestoreDraft } from '../../components/draftQuestions';
import { takeEditorFocus } from '../../components/editorFocus';
import { isComposing } from '../../utils/ime';
import { NOTE_GONE_TEXT, noteIsGone } from '../../components/noteGone';
import { dropDraft, loadStoredDrafts, noteDraftKey, offerAgain, peekDraft, putDraft, takeOfferedDraft } from '../../stores/draftStore';
import './noteDrafts';
import { exportFileName, sourceLabel, wikiLinkTitles } from './noteText';
import './noteEditorPage.css';
import { showError } from '../../feedback';

const untitled = (title: string) => title || '未命名';

function UnmatchedLinks({ titles }: { titles: string[] }) {
  const code = (text: string) => <code style={{ fontSize: 12, wordBreak: 'break-all' }}>{text}</code>;
  return (
    <div>
      <ul style={{ maxHeight: 160, overflowY: 'auto', margin: 0, paddingInlineStart: 18 }} data-unmatched-links>
        {titles.map((t) => (
          <li key={t}>{code(`[[${t}]]`)}</li>
        ))}
      </ul>
      <div style={{ fontSize: 12, opacity: 0.75, marginTop: 8 }}>
        {code('[[标题]]')} 必须是<b>完整且精确</b>的笔记标题（忽略首尾空白和大小写），不支持通配符 / 省略号。建议正文里输入{' '}
        {code('[[')} 从自动补全菜单选择。
      </div>
    </div>
  );
}

interface Loaded {
  note: Note;
  allTags: Tag[];
  noteTags: Tag[];
  backlinks: NoteLink[];
}

export function NoteEditorPage() {
  const params = useParams();
  const noteId = Number(params.id);
  const navigate = useNavigate();
  const { message, notification, modal } = App.useApp();
  const { token } = theme.useToken();
  const focusMode = useUiStore((s) => s.focusMode);
  const setFocusMode = useUiStore((s) => s.setFocusMode);

  const [note, setNote] = useState<Note | null>(null);
  const noteIdLoaded = note?.id ?? null;
  const [title, setTitle] = useState('');
  /** The body given to the editor at load; the editor's later changes live in `content`. */
  const [editorContent, setEditorContent] = useState('');
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [noteTags, setNoteTags] = useState<Tag[]>([]);
  const [allTags, setAllTags] = useState<Tag[]>([]);
  // The folder list every view shares: read once for each change of the folders, not per note.
  const folders = useFolderOptions();
  const [backlinks, setBacklinks] = useState<NoteLink[]>([]);
  const [dropped, setDropped] = useState<DroppedKind[]>([]);
  const lossCheck = useRef<LossCheck | null>(null);
  const [chooser, setChooser] = useState<{ title: string; notes: Note[] } | null>(null);
  const [pdfUrl, setPdfUrl] = useState<string | null>(null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  /** The note of an open tab is no longer in the library (an import or a pull replaced it). */
  const [gone, setGone] = useState(false);

  // What the handlers read without waiting for a render. `id` is the note whose data the page
  // holds (null while loading), never merely the id in the route.
  // `base` is the stored title and body the edit started from: a save from an older one asks.
  const fresh = () => ({ id: null as Id | null, title: '', content: '', dirty: false, edits: 0, saving: false, base: null as NoteBase | null });
  const live = useRef(fresh());
  const loadSeq = useRef(0);
  /** Counts reloads of the same note: the stored version taken over this page's, or the library replaced under it. */
  const [reloads, setReloads] = useState(0);
  const kit = useRef({ message, navigate });
  kit.current = { message, navigate };
  const shows = (id: Id) => live.current.id === id;

  useEffect(() => {
    const seq = ++loadSeq.current;
    const gone = new AbortController();
    live.current = fresh();
    setLoading(true);
    setNote(null);
    setDirty(false);
    setDropped([]);
    setChooser(null);
    setPdfUrl(null);
    setDeleteOpen(false);
    setGone(false);
    const leftDrafts = loadStoredDrafts().catch(() => []);
    Promise.all([getNote(noteId), listTags(), getNoteTags(noteId), getBacklinks(noteId), leftDrafts])
      .then(([n, tags, mine, links]): Loaded => ({
        note: n,
        allTags: tags,
        noteTags: mine,
        backlinks: links,
      }))
      .then(
        (got) => {
          if (seq !== loadSeq.current) return;
          const key = noteDraftKey(got.note.id);
          const stored = { title: got.note.title, content: got.note.content };
          // A draft of the library before a replace is never this note's text: it is asked about.
          const aside = draftSetAside(got.note.id);
          const draft = aside ? undefined : peekDraft(key);
          const shownTitle = draft ? draft.title : got.note.title;
          const shownContent = draft ? draft.content : got.note.content;
          const base = draft?.base ?? stored;
          live.current = { id: got.note.id, title: shownTitle, content: shownContent, dirty: !!draft, edits: 0, saving: false, base };
          setNote(got.note);
          setTitle(shownTitle);
          setEditorContent(shownContent);
          setDirty(!!draft);
          setAllTags(got.allTags);
          setNoteTags(got.noteTags);
          setBacklinks(got.backlinks);
          const tabs = useTabStore.getState();
          tabs.openTab({ id: got.note.id, title: got.note.title, sourceFileType: got.note.source_file_type });
          if (draft) {
            tabs.updateTabTitle(got.note.id, untitled(draft.title));
            tabs.setTabDirty(got.note.id, true);
          }
          setLoading(false);
          if (aside) return void settleSetAsideDraft(got.note.id, gone.signal);
          // A draft an earlier run left: offered back when it differs from the stored note.
          const left = draft ? undefined : takeOfferedDraft(key);
          if (!left) return;
          if (left.title === stored.title && left.content === stored.content) {
            void dropDraft(key);
            return;
          }
          void askRestoreDraft(`「${untitled(got.note.title)}」`, stored, left, gone.signal).then((answer) => {
            if (answer === 'later') return offerAgain(key, left);
            if (answer === 'discard') {
              void dropDraft(key);
              return;
            }
            putDraft(key, { title: left.title, content: left.content, base: left.base ?? stored });
            useTabStore.getState().setTabDirty(got.note.id, true);
            // Loaded again, the page takes the draft up like any other.
            if (seq === loadSeq.current) setReloads((n) => n + 1);
          });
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
    return () => gone.abort();
  }, [noteId, reloads]);

  useEffect(() => {
    if (!loading && noteIdLoaded !== null) takeEditorFocus(noteIdLoaded);
  }, [loading, noteIdLoaded]);

  // The tag picker follows tags changed elsewhere (the tags page, a pull).
  const tagsVersion = useLibraryVersion('tags', 'bulk');
  const seenVersions = useRef({ tags: tagsVersion });
  useEffect(() => {
    const seen = seenVersions.current;
    if (seen.tags === tagsVersion) return;
    seen.tags = tagsVersion;
    let live = true;
    listTags().then(
      (tags) => live && setAllTags(tags),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [tagsVersion]);

  const edited = (id: Id) => {
    const l = live.current;
    l.edits++;
    // Undone back to what the edit started from: nothing is unsaved.
    const clean = l.base !== null && l.title === l.base.title && l.content === l.base.content;
    l.dirty = !clean;
    setDirty(!clean);
    useTabStore.getState().setTabDirty(id, !clean);
    if (clean) void dropDraft(noteDraftKey(id));
    else putDraft(noteDraftKey(id), { title: l.title, content: l.content, base: l.base });
  };

  const onTitleChange = (value: string) => {
    if (!note) return;
    live.current.title = value;
    setTitle(value);
    edited(note.id);
    useTabStore.getState().updateTabTitle(note.id, untitled(value));
  };

  const noteIdShown = note?.id ?? null;
  const onBodyChange = useCallback(
    (markdown: string) => {
      if (noteIdShown === null || !shows(noteIdShown)) return;
      live.current.content = markdown;
      edited(noteIdShown);
    },
    [noteIdShown],
  );

  /** Resolves the body's wiki links and writes them as the note's outgoing links. */
  const writeLinks = async (id: Id, body: string): Promise<string[]> => {
    const titles = wikiLinkTitles(body);
    const found = await Promise.all(titles.map((t) => findNoteIdByTitleLoose(t).catch(() => null)));
    const targets: Id[] = [];
    const unmatched: string[] = [];
    found.forEach((target, i) => {
      if (target === null || target === undefined) unmatched.push(titles[i]);
      else if (!targets.includes(target)) targets.push(target);
    });
    await syncNoteLinks(id, targets).catch(() => {});
    return unmatched;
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
        const settled = await settleConflict(id, input);
        if (!settled) return false;
        saved = settled;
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
      const unmatched = await writeLinks(id, body);
      if (unmatched.length) {
        notification.warning({
          title: `已保存，但 ${unmatched.length} 个 wiki 链接未能匹配到笔记`,
          description: <UnmatchedLinks titles={unmatched} />,
          placement: 'topRight',
          duration: 10,
        });
      } else {
        message.success('保存成功');
      }
      return true;
    } finally {
      l.saving = false;
      if (shows(id)) setSaving(false);
    }
  };

  /**
   * The note was saved elsewhere after this edit began: asks which version stays. Returns the
   * stored note once this page's text is saved over it, null otherwise.
   */
  const settleConflict = async (id: Id, mine: { title: string; content: string; folder_id: Id | null }): Promise<Note | null> => {
    let theirs: Note;
    try {
      theirs = await getNote(id);
    } catch (e) {
      showError(e, '', message);
      return null;
    }
    const answer = await askConflict(`「${untitled(theirs.title)}」`, theirs, mine);
    if (answer === 'cancel') return null;
    if (answer === 'mine') {
      try {
        return await updateNote(id, mine, { title: theirs.title, content: theirs.content });
      } catch (e) {
        showError(e, '', message);
        return null;
      }
    }
    if (answer === 'copy') {
      try {
        const copy = await createNote({ title: mine.title, content: mine.content, folder_id: mine.folder_id });
        useTabStore.getState().openTab({ id: copy.id, title: copy.title }, { background: true });
        message.success(`已另存为新笔记「${copy.title}」`);
      } catch (e) {
        showError(e, '', message);
        return null;
      }
    }
    // This page's text is given up (or now lives in the copy): the stored version is shown.
    void dropDraft(noteDraftKey(id));
    const tabs = useTabStore.getState();
    tabs.setTabDirty(id, false);
    tabs.updateTabTitle(id, untitled(theirs.title));
    if (shows(id)) {
      live.current.dirty = false;
      setDirty(false);
      setReloads((n) => n + 1);
    }
    return null;
  };

  const saveRef = useSaveShortcut(save);
  // Closing the tab or the window may ask for this note to be saved.
  useEffect(() => (noteIdShown === null ? undefined : provideNoteSaver(noteIdShown, () => saveRef.current())), [noteIdShown]);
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
    [noteIdShown],
  );

  const followLink = useCallback(
    async (linkTitle: string) => {
      try {
        const results = await searchLinkTargets(linkTitle, 20);
        const same = results.filter(([, t]) => t === linkTitle);
        if (same.length === 1) {
          navigate(`/notes/${same[0][0]}`);
        } else if (same.length > 1) {
          const notes = (await Promise.all(same.map(([id]) => getNote(id).catch(() => null)))).filter(
            (n): n is Note => n !== null,
          );
          if (notes.length === 1) navigate(`/notes/${notes[0].id}`);
          else if (notes.length > 1) setChooser({ title: linkTitle, notes });
          else message.warning(`未找到笔记「${linkTitle}」`);
        } else if (results.length) {
          navigate(`/notes/${results[0][0]}`);
          message.info(`未找到同名笔记，跳转到相近的「${results[0][1]}」`);
        } else {
          message.warning(`未找到笔记「${linkTitle}」`);
        }
      } catch (e) {
        showError(e, '跳转失败: ', message);
      }
    },
    [message, navigate],
  );

  const rereadTags = async (id: Id) => {
    const mine = await getNoteTags(id);
    if (shows(id)) setNoteTags(mine);
  };

  const onTagsChange = useCallback(
    async (wanted: Id[]) => {
      if (noteIdShown === null) return;
      const id = noteIdShown;
      const have = noteTags.map((t) => t.id);
      try {
        for (const tagId of wanted) if (!have.includes(tagId)) await addTagToNote(id, tagId);
        for (const tagId of have) if (!wanted.includes(tagId)) await removeTagFromNote(id, tagId);
        await rereadTags(id);
      } catch (e) {
        showError(e, '', message);
        await rereadTags(id).catch(() => {});
      }
    },
    [noteIdShown, noteTags, message],
  );

  const onCreateTag = useCallback(
    async (name: string) => {
      if (noteIdShown === null) return;
      const id = noteIdShown;
      try {
        let tag = allTags.find((t) => t.name === name);
        const existed = !!tag;
        if (!tag) {
          tag = await createTag(name);
          const made = tag;
          setAllTags((all) => [...all, made]);
        }
        await addTagToNote(id, tag.id);
        await rereadTags(id);
        message.success(existed ? `已添加「${name}」` : `已创建并添加「${name}」`);
      } catch (e) {
        showError(e, '', message);
      }
    },
    [noteIdShown, allTags, message],
  );

  const onFolderChange = useCallback(
    async (folderId: Id | null) => {
      if (noteIdShown === null) return;
      const id = noteIdShown;
      try {
        await moveNoteToFolder(id, folderId);
        if (shows(id)) setNote((n) => (n && n.id === id ? { ...n, folder_id: folderId } : n));
        message.success('已移动');
      } catch (e) {
        showError(e, '', message);
      }
    },
    [noteIdShown, message],
  );

  const openBacklink = useCallback((id: Id) => navigate(`/notes/${id}`), [navigate]);

  if (gone) {
    return (
      <div className="flex h-full items-center justify-center" data-page="NoteEditorPage" data-note-gone>
        <Empty description={NOTE_GONE_TEXT} />
      </div>
    );
  }

  if (loading || !note) {
    return (
      <div className="flex h-full items-center justify-center" data-page="NoteEditorPage" data-note-loading>
        <Spin size="large" />
      </div>
    );
  }

  const id = note.id;

  const onPin = async () => {
    try {
      const pinned = await togglePin(id);
      if (shows(id)) setNote((n) => (n && n.id === id ? { ...n, is_pinned: pinned } : n));
      message.success(pinned ? '已置顶' : '已取消置顶');
    } catch (e) {
      showError(e, '', message);
    }
  };

  const onSource = async () => {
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

  const onExport = async () => {
    try {
      const path = await saveDialog({
        defaultPath: exportFileName(live.current.title),
        filters: [{ name: 'Markdown', extensions: ['md'] }],
      });
      if (!path) return;
      await exportSingleNote(id, path);
      message.success('导出成功');
    } catch (e) {
      showError(e, '导出失败: ', message);
    }
  };

  const onDelete = async () => {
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
    live.current.dirty = false;
    void dropDraft(noteDraftKey(id));
    useTabStore.getState().closeTab(id);
    navigate('/notes');
  };

  const onBack = () => {
    if (window.history.length > 1) navigate(-1);
    else navigate('/notes');
  };

  const tip = (title: string, button: ReactNode) => <Tooltip title={title}>{button}</Tooltip>;
  const isPdf = note.source_file_type === 'pdf';

  return (
    <div
      className={focusMode ? 'editor-page editor-page-focus' : 'editor-page'}
      data-page="NoteEditorPage" data-note-editor={id} data-would-drop={dropped.join(' ') || undefined}>
      <div className="editor-topbar" style={{ gap: 12 }}>
        <div className="flex items-center" style={{ gap: 12, minWidth: 0 }}>
          <Button type="text" icon={<ArrowLeft size={16} />} onClick={onBack}>
            返回
          </Button>
          <span style={{ color: token.colorTextSecondary, fontSize: 13, whiteSpace: 'nowrap' }} data-updated>
            更新于 {formatRelativeTime(note.updated_at)}
          </span>
          {dirty ? (
            <span style={{ color: token.colorWarning, fontSize: 13, whiteSpace: 'nowrap' }} data-unsaved>
              未保存
            </span>
          ) : null}
        </div>
        <div className="flex items-center" style={{ gap: 8 }}>
          {tip(
            focusMode ? '退出专注模式 (Esc)' : '专注模式 (F11)',
            <Button
              aria-label={focusMode ? '退出专注模式' : '专注模式'}
              icon={focusMode ? <Minimize2 size={16} /> : <Maximize2 size={16} />}
              onClick={() => setFocusMode(!focusMode)}
            />,
          )}
          {tip(
            note.is_pinned ? '取消置顶' : '置顶',
            <Button
              aria-label={note.is_pinned ? '取消置顶' : '置顶'}
              type={note.is_pinned ? 'primary' : 'default'}
              icon={<Pin size={16} />}
              onClick={onPin}
              data-pinned={note.is_pinned}
            />,
          )}
          <Button type="primary" icon={<Save size={16} />} loading={saving} disabled={!dirty} onClick={() => void save()}>
            保存
          </Button>
          {note.source_file_path
            ? tip(
                isPdf ? '查看原始 PDF' : '用系统默认应用打开原始文件',
                <Button icon={<FileText size={16} />} onClick={onSource} data-source-button>
                  {sourceLabel(note.source_file_type)}
                </Button>,
              )
            : null}
          {tip('导出为 Markdown', <Button aria-label="导出为 Markdown" icon={<Share2 size={16} />} onClick={onExport} />)}
          <Popconfirm
            title="确认删除此笔记？"
            open={deleteOpen}
            onOpenChange={(open) => !deleting && setDeleteOpen(open)}
            onConfirm={() => void onDelete()}
            okButtonProps={{ loading: deleting, danger: true }}
          >
            <Button danger icon={<Trash2 size={16} />}>
              删除
            </Button>
          </Popconfirm>
        </div>
      </div>
      <div className="editor-body">
        <div className="editor-content-area">
          {/* A long title wraps instead of being cut at the window's edge; it stays one line of text. */}
          <Input.TextArea
            variant="borderless"
            className="editor-title"
            placeholder="笔记标题"
            autoSize={{ minRows: 1 }}
            value={title}
            onKeyDown={(e) => e.key === 'Enter' && !isComposing(e) && e.preventDefault()}
            onChange={(e) => onTitleChange(e.target.value.replace(/\r?\n/g, ' '))}
          />
          <NoteMetaBar
            folderId={note.folder_id}
            folderOptions={folders}
            noteTags={noteTags}
            allTags={allTags}
            onFolderChange={onFolderChange}
            onTagsChange={onTagsChange}
            onCreateTag={onCreateTag}
          />
          <NoteEditor
            content={editorContent}
            noteId={id}
            docKey={`${id}:${reloads}`}
            placeholder="开始写点什么..."
            onChange={onBodyChange}
            onWikiLinkClick={followLink}
            onDroppedContent={setDropped}
            lossCheck={lossCheck}
          />
          <BacklinksPanel backlinks={backlinks} onOpen={openBacklink} />
        </div>
      </div>
      <PdfViewer title={note.title} url={pdfUrl} onClose={() => setPdfUrl(null)} />
      <NoteChooser
        choice={chooser}
        onClose={() => setChooser(null)}
        onOpen={(n) => {
          setChooser(null);
          navigate(`/notes/${n.id}`);
        }}
      />
    </div>
  );
}
