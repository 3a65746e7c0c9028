// The bar above a note: back, when it was updated and whether it holds unsaved changes, then the
// focus mode, pin, save, source file, export and delete buttons.

import type { ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { Button, Popconfirm, theme, Tooltip } from 'antd';
import { ArrowLeft, FileText, Maximize2, Minimize2, Pin, Save, Share2, Trash2 } from 'lucide-react';
import type { Note } from '../../../api/types';
import { useUiStore } from '../../../stores/uiStore';
import { formatRelativeTime } from '../../../utils/format';
import type { NoteActions } from '../hooks/useNoteActions';
import { sourceLabel } from '../noteText';

export interface NoteTopBarProps {
  note: Note;
  dirty: boolean;
  saving: boolean;
  onSave: () => void;
  actions: NoteActions;
}

const tip = (title: string, button: ReactNode) => <Tooltip title={title}>{button}</Tooltip>;

export function NoteTopBar({ note, dirty, saving, onSave, actions }: NoteTopBarProps) {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  const focusMode = useUiStore((s) => s.focusMode);
  const setFocusMode = useUiStore((s) => s.setFocusMode);
  const isPdf = note.source_file_type === 'pdf';

  const onBack = () => {
    if (window.history.length > 1) navigate(-1);
    else navigate('/notes');
  };

  return (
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
            onClick={actions.pin}
            data-pinned={note.is_pinned}
          />,
        )}
        <Button type="primary" icon={<Save size={16} />} loading={saving} disabled={!dirty} onClick={onSave}>
          保存
        </Button>
        {note.source_file_path
          ? tip(
              isPdf ? '查看原始 PDF' : '用系统默认应用打开原始文件',
              <Button icon={<FileText size={16} />} onClick={actions.openSource} data-source-button>
                {sourceLabel(note.source_file_type)}
              </Button>,
            )
          : null}
        {tip('导出为 Markdown', <Button aria-label="导出为 Markdown" icon={<Share2 size={16} />} onClick={actions.exportMarkdown} />)}
        <Popconfirm
          title="确认删除此笔记？"
          open={actions.deleteOpen}
          onOpenChange={actions.askDelete}
          onConfirm={() => void actions.remove()}
          okButtonProps={{ loading: actions.deleting, danger: true }}
        >
          <Button danger icon={<Trash2 size={16} />}>
            删除
          </Button>
        </Popconfirm>
      </div>
    </div>
  );
}
