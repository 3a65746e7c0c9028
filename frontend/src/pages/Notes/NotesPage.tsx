import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button, Input, Modal, Segmented, Space, message } from 'antd';
import { Archive, Clock, LayoutGrid, List, Plus, Search } from 'lucide-react';
import { useNavigate, useSearchParams } from 'react-router';
import { exportSingleNote, listNotes, deleteNote } from '../../api/commands';
import type { Id, Note, NoteQuery, PageResult } from '../../api/types';
import { saveDialog } from '../../api/shell';
import { showError } from '../../feedback';
import { useTabStore } from '../../stores/tabStore';
import { useFolderTree } from '../../stores/folderStore';
import { useLibraryVersion } from '../../stores/libraryStore';
import { useUiStore } from '../../stores/uiStore';
import { htmlToPlainText } from '../../utils/format';
import { isSubmitEnter } from '../../utils/ime';
import { NoteCards } from './components/NoteCards';
import type { NoteActionHandlers } from './components/NoteRowActions';
import { NotesTable } from './components/NotesTable';
import { NotesTimeline } from './components/NotesTimeline';
import { exportFileName, folderNames, trashAllMessage, type ListFilter } from './notesHelpers';
import { trashAll } from './trashAll';

type View = 'list' | 'card' | 'timeline';

const EMPTY: PageResult<Note> = { items: [], total: 0, page: 1, page_size: 20 };
const pageSizeOf = (view: View) => (view === 'timeline' ? 50 : 20);

/** The route's folder value as an id; none when absent or not a number. */
function folderIdOf(value: string | null): Id | undefined {
  if (value === null || value.trim() === '') return undefined;
  const id = Number(value);
  return Number.isFinite(id) ? id : undefined;
}

/** The live notes, optionally of one folder and with a title keyword, in three views. */
export function NotesPage() {
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const folderId = folderIdOf(params.get('folder'));
  const routeKeyword = params.get('keyword') ?? '';
  const openCreateModal = useUiStore((s) => s.openCreateModal);
  const notesVersion = useLibraryVersion('notes', 'bulk');

  const [result, setResult] = useState<PageResult<Note>>(EMPTY);
  // The filter the shown result was loaded with: what "全部移到回收站" counts and moves.
  const [shownFilter, setShownFilter] = useState<ListFilter>({});
  const [loading, setLoading] = useState(false);
  const [keyword, setKeywordState] = useState(routeKeyword);
  const [view, setViewState] = useState<View>('list');
  const folderTree = useFolderTree();
  const folders = useMemo(() => folderNames(folderTree ?? []), [folderTree]);
  const [modal, modalHolder] = Modal.useModal();

  // Loads read the latest values, whatever started them.
  const keywordRef = useRef(keyword);
  const viewRef = useRef(view);
  const folderRef = useRef(folderId);
  folderRef.current = folderId;
  const latestLoad = useRef(0);
  const shownPage = useRef(1);
  const setKeyword = (text: string) => {
    keywordRef.current = text;
    setKeywordState(text);
  };

  const load = useCallback(async (page: number, text: string = keywordRef.current): Promise<void> => {
    const pageSize = pageSizeOf(viewRef.current);
    const query: NoteQuery = { page, page_size: pageSize };
    if (text) query.keyword = text;
    if (folderRef.current !== undefined) query.folder_id = folderRef.current;
    const ticket = ++latestLoad.current;
    setLoading(true);
    try {
      const answer = await listNotes(query);
      // Only the latest load is shown: an older answer arriving late would not match the filter.
      if (ticket !== latestLoad.current) return;
      // A page emptied by a change elsewhere gives way to the last one that has notes.
      const last = Math.max(1, Math.ceil(answer.total / pageSize));
      if (answer.items.length === 0 && page > last) return void load(last, text);
      shownPage.current = page;
      setResult(answer);
      setShownFilter({ folderId: query.folder_id, keyword: query.keyword });
    } catch (e) {
      if (ticket === latestLoad.current) showError(e);
    } finally {
      if (ticket === latestLoad.current) setLoading(false);
    }
  }, []);


  useEffect(() => {
    load(1);
  }, [folderId, load]);

  // The folder tree's "在此新建笔记" arrives with new=1: the dialog opens for that folder, once;
  // the mark leaves the address so that going back or a reload does not open it again.
  const wantsNew = params.get('new') === '1';
  useEffect(() => {
    if (!wantsNew) return;
    if (folderId !== undefined) useUiStore.getState().openCreateModalIn(folderId);
    else useUiStore.getState().openCreateModal();
    setParams(
      (p) => {
        const next = new URLSearchParams(p);
        next.delete('new');
        return next;
      },
      { replace: true },
    );
  }, [wantsNew, folderId, setParams]);

  const search = params.toString();
  useEffect(() => {
    if (!routeKeyword) return;
    setKeyword(routeKeyword);
    load(1, routeKeyword);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [search]);

  // A change to the notes, wherever made, reloads the page shown with the current box text.
  const seenNotes = useRef(notesVersion);
  useEffect(() => {
    if (notesVersion === seenNotes.current) return;
    seenNotes.current = notesVersion;
    load(shownPage.current);
  }, [notesVersion, load]);

  const excerpts = useMemo(() => new Map(result.items.map((n) => [n.id, htmlToPlainText(n.content)])), [result.items]);

  const setView = (next: View) => {
    viewRef.current = next;
    setViewState(next);
    if (next === 'timeline') load(1);
  };

  const actions: NoteActionHandlers = {
    open: (note) => navigate(`/notes/${note.id}`),
    async exportNote(note) {
      try {
        const path = await saveDialog({
          defaultPath: `${exportFileName(note.title)}.md`,
          filters: [{ name: 'Markdown', extensions: ['md'] }],
        });
        if (!path) return;
        await exportSingleNote(note.id, path);
        message.success('导出成功');
      } catch (e) {
        showError(e, '导出失败: ');
      }
    },
    async remove(note) {
      try {
        await deleteNote(note.id);
      } catch (e) {
        showError(e);
        return;
      }
      useTabStore.getState().closeTab(note.id);
      message.success('删除成功');
    },
  };

  /** Moves the listed notes; throws after telling the error, so that the dialog stays open. */
  const moveListToTrash = async (filter: ListFilter) => {
    let outcome;
    try {
      outcome = await trashAll(filter);
    } catch (e) {
      showError(e);
      throw e;
    }
    if (outcome.moved === null) useTabStore.getState().closeAllTabs();
    else if (outcome.moved.length > 0) useTabStore.getState().closeTabsByIds(outcome.moved);
    load(1);
    if (outcome.failed > 0) {
      // Some went, some did not: the dialog stays, with what stopped the rest.
      showError(outcome.failure);
      throw outcome.failure;
    }
    message.success(`已将 ${outcome.count} 篇笔记移到回收站`);
  };

  const confirmTrashAll = () => {
    const filter = shownFilter;
    const folderName = filter.folderId !== undefined ? folders.get(filter.folderId) : undefined;
    const dialog = modal.confirm({
      title: '全部移到回收站',
      content: trashAllMessage(result.total, filter, folderName),
      okText: '确认移入回收站',
      cancelText: '取消',
      okButtonProps: { danger: true },
      onOk: () => moveListToTrash(filter),
    });
    // Awaiting the dialog keeps a failed move's rejection inside it.
    dialog.then(
      () => {},
      () => {},
    );
  };

  return (
    <div data-page="NotesPage" className="mx-auto flex w-full max-w-4xl flex-col gap-4">
      {modalHolder}
      <div className="flex items-center justify-between gap-3">
        <h3 className="m-0 text-xl font-semibold" style={{ lineHeight: '32px' }}>
          笔记
        </h3>
        <Space>
          <Segmented<View>
            size="small"
            value={view}
            onChange={setView}
            options={[
              { value: 'list', icon: <List size={14} />, title: '列表' },
              { value: 'card', icon: <LayoutGrid size={14} />, title: '卡片' },
              { value: 'timeline', icon: <Clock size={14} />, title: '时间线' },
            ]}
          />
          {result.total > 0 ? (
            <Button icon={<Archive size={14} />} onClick={confirmTrashAll}>
              全部移到回收站
            </Button>
          ) : null}
          <Button type="primary" icon={<Plus size={14} />} onClick={openCreateModal}>
            新建笔记
          </Button>
        </Space>
      </div>
      <Space.Compact className="w-full">
        <Input
          allowClear
          placeholder="搜索笔记标题..."
          prefix={<Search size={14} />}
          value={keyword}
          onChange={(e) => setKeyword(e.target.value)}
          onKeyDown={(e) => {
            if (isSubmitEnter(e)) load(1);
          }}
        />
        <Button type="primary" autoInsertSpace={false} onClick={() => load(1)}>
          搜索
        </Button>
      </Space.Compact>
      {view === 'list' ? (
        <NotesTable result={result} loading={loading} folders={folders} actions={actions} onPage={(page) => load(page)} />
      ) : view === 'card' ? (
        <NoteCards result={result} loading={loading} excerpts={excerpts} actions={actions} onPage={(page) => load(page)} />
      ) : (
        <NotesTimeline notes={result.items} loading={loading} excerpts={excerpts} onOpen={actions.open} />
      )}
    </div>
  );
}
