import { Table, Typography, theme } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { Link } from 'react-router';
import type { Id, Note, PageResult } from '../../../api/types';
import { formatRelativeTime } from '../../../utils/format';
import { NoteMarkers } from './NoteMarkers';
import { NoteRowActions, type NoteActionHandlers } from './NoteRowActions';

export interface NotesTableProps {
  result: PageResult<Note>;
  loading: boolean;
  folders: Map<Id, string>;
  actions: NoteActionHandlers;
  onPage(page: number): void;
}

/** The list view: one page of notes in the kit's small table, paged by the back end. */
export function NotesTable({ result, loading, folders, actions, onPage }: NotesTableProps) {
  const { token } = theme.useToken();
  const secondary = { color: token.colorTextSecondary, fontSize: 12 };
  const columns: ColumnsType<Note> = [
    {
      title: '标题',
      dataIndex: 'title',
      ellipsis: true,
      render: (_, note) => (
        <span className="flex min-w-0 items-center">
          <Typography.Link className="truncate" style={{ color: token.colorPrimary }} onClick={() => actions.open(note)}>
            {note.title}
          </Typography.Link>
          <NoteMarkers note={note} />
        </span>
      ),
    },
    {
      title: '目录',
      dataIndex: 'folder_id',
      width: 100,
      ellipsis: true,
      render: (folderId: Id | null) => {
        const name = folderId == null ? undefined : folders.get(folderId);
        return name === undefined ? (
          <span style={secondary}>—</span>
        ) : (
          <Link to={`/notes?folder=${folderId}`} style={{ fontSize: 12, color: token.colorPrimary }}>
            {name}
          </Link>
        );
      },
    },
    {
      title: '字数',
      dataIndex: 'word_count',
      width: 70,
      render: (count: number) => <span style={secondary}>{count}</span>,
    },
    {
      title: '更新时间',
      dataIndex: 'updated_at',
      width: 110,
      render: (time: string) => <span style={secondary}>{formatRelativeTime(time)}</span>,
    },
    {
      title: '操作',
      key: 'actions',
      width: 120,
      render: (_, note) => <NoteRowActions note={note} actions={actions} />,
    },
  ];
  return (
    <Table<Note>
      size="small"
      rowKey="id"
      loading={loading}
      columns={columns}
      dataSource={result.items}
      pagination={{
        current: result.page,
        pageSize: result.page_size,
        total: result.total,
        showTotal: (total) => `共 ${total} 篇`,
        showSizeChanger: false,
      }}
      onChange={(pagination) => onPage(pagination.current ?? 1)}
    />
  );
}
