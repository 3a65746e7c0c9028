import { useCallback, useEffect, useRef, useState } from 'react';
import { Button, Modal, Popconfirm, Table, message, theme } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { RotateCcw, Trash2, TriangleAlert } from 'lucide-react';
import { emptyTrash, listTrash, permanentDeleteNote, restoreNote } from '../../api/commands';
import type { PageResult, TrashedNote } from '../../api/types';
import { EmptyState } from '../../components/EmptyState';
import { showError } from '../../feedback';
import { useTabStore } from '../../stores/tabStore';
import { formatRelativeTime } from '../../utils/format';

const PAGE_SIZE = 20;
const EMPTY: PageResult<TrashedNote> = { items: [], total: 0, page: 1, page_size: PAGE_SIZE };

/** The notes in the trash, twenty a page, to restore or delete for good. */
export function TrashPage() {
  const { token } = theme.useToken();
  const [trash, setTrash] = useState<PageResult<TrashedNote>>(EMPTY);
  const [loading, setLoading] = useState(false);
  const [modal, modalHolder] = Modal.useModal();
  const latest = useRef(0);

  const load = useCallback(async (page: number) => {
    const ticket = ++latest.current;
    setLoading(true);
    try {
      const answer = await listTrash(page, PAGE_SIZE);
      if (ticket !== latest.current) return;
      // The last note of a later page went: show the page before instead of an empty one.
      if (answer.items.length === 0 && page > 1 && answer.total > 0) {
        load(Math.ceil(answer.total / PAGE_SIZE));
        return;
      }
      setTrash(answer);
    } catch (e) {
      if (ticket === latest.current) showError(e);
    } finally {
      if (ticket === latest.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    load(1);
  }, [load]);

  const restore = async (note: TrashedNote) => {
    try {
      await restoreNote(note.id);
    } catch (e) {
      showError(e);
      return;
    }
    message.success('恢复成功');
    load(trash.page);
  };

  const deleteForGood = async (note: TrashedNote) => {
    try {
      await permanentDeleteNote(note.id);
    } catch (e) {
      showError(e);
      return;
    }
    useTabStore.getState().closeTab(note.id);
    message.success('已永久删除');
    load(trash.page);
  };

  const confirmEmpty = () => {
    // The tabs that close are those of the notes this page lists now.
    const shownIds = trash.items.map((n) => n.id);
    const dialog = modal.confirm({
      icon: null,
      title: (
        <span className="inline-flex items-center">
          <TriangleAlert size={20} color="#ff4d4f" style={{ marginRight: 8 }} />
          清空回收站
        </span>
      ),
      content: '此操作将永久删除回收站中的所有笔记，且不可恢复。确定继续？',
      okText: '确认清空',
      okType: 'danger',
      cancelText: '取消',
      async onOk() {
        let removed: number;
        try {
          removed = await emptyTrash();
        } catch (e) {
          showError(e);
          throw e;
        }
        if (shownIds.length > 0) useTabStore.getState().closeTabsByIds(shownIds);
        message.success(`已清空 ${removed} 篇笔记`);
        load(1);
      },
    });
    // Awaiting the dialog keeps a failed empty's rejection inside it.
    dialog.then(
      () => {},
      () => {},
    );
  };

  const columns: ColumnsType<TrashedNote> = [
    { title: '标题', dataIndex: 'title', ellipsis: true },
    {
      title: '删除时间',
      dataIndex: 'deleted_at',
      width: 120,
      render: (at: string | null) => (
        <span style={{ color: token.colorTextSecondary, fontSize: 13 }}>{at ? formatRelativeTime(at) : '—'}</span>
      ),
    },
    {
      title: '操作',
      key: 'actions',
      width: 200,
      render: (_, note) => (
        <span className="inline-flex items-center gap-1">
          <Button color="primary" variant="link" size="small" icon={<RotateCcw size={14} />} onClick={() => restore(note)}>
            恢复
          </Button>
          <Popconfirm title="确认永久删除？" description="此操作不可恢复" onConfirm={() => deleteForGood(note)}>
            <Button color="danger" variant="link" size="small" icon={<Trash2 size={14} />}>
              永久删除
            </Button>
          </Popconfirm>
        </span>
      ),
    },
  ];

  return (
    <div data-page="TrashPage" className="mx-auto flex w-full max-w-4xl flex-col gap-4">
      {modalHolder}
      <div className="flex items-center justify-between">
        <h3 className="m-0 flex items-center gap-2 text-xl font-semibold" style={{ lineHeight: '32px' }}>
          <Trash2 size={22} />
          回收站
        </h3>
        {trash.items.length > 0 ? (
          <Button danger onClick={confirmEmpty}>
            清空回收站
          </Button>
        ) : null}
      </div>
      {trash.total > 0 || loading ? (
        <div>
          <Table<TrashedNote>
            rowKey="id"
            loading={loading}
            columns={columns}
            dataSource={trash.items}
            pagination={{
              current: trash.page,
              pageSize: PAGE_SIZE,
              total: trash.total,
              showTotal: (total) => `共 ${total} 篇`,
              showSizeChanger: false,
            }}
            onChange={(pagination) => load(pagination.current ?? 1)}
          />
          <div className="mt-2" style={{ fontSize: 12, color: token.colorTextSecondary }}>
            提示: 回收站中的笔记会一直保留，直到恢复、永久删除或清空回收站
          </div>
        </div>
      ) : (
        <EmptyState description="回收站为空" />
      )}
    </div>
  );
}
