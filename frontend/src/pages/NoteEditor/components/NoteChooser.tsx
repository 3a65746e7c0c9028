// Several live notes carry the title of a followed wiki link: the user picks one.

import { Modal, theme } from 'antd';
import type { Note } from '../../../api/types';
import { formatRelativeTime } from '../../../utils/format';

export interface NoteChooserProps {
  choice: { title: string; notes: Note[] } | null;
  onOpen: (note: Note) => void;
  onClose: () => void;
}

export function NoteChooser({ choice, onOpen, onClose }: NoteChooserProps) {
  const { token } = theme.useToken();
  return (
    <Modal
      open={!!choice}
      footer={null}
      width={520}
      title={choice ? `「${choice.title}」存在 ${choice.notes.length} 条同名笔记` : ''}
      onCancel={onClose}
      destroyOnHidden
    >
      <div style={{ fontSize: 13, color: token.colorTextSecondary }}>请选择要打开的那一条：</div>
      <div style={{ marginTop: 12 }} data-note-chooser>
        {choice?.notes.map((n) => (
          <div
            key={n.id}
            className="note-chooser-row"
            style={{ padding: '8px 12px', borderRadius: token.borderRadius, cursor: 'pointer' }}
            onClick={() => onOpen(n)}
            data-choice={n.id}
          >
            <div style={{ color: token.colorText }}>{n.title}</div>
            <div style={{ fontSize: 12, color: token.colorTextSecondary }}>
              {n.folder_id !== null ? `文件夹 #${n.folder_id}` : '未分类'} · 更新于 {formatRelativeTime(n.updated_at)}
            </div>
          </div>
        ))}
      </div>
    </Modal>
  );
}
