import type { MouseEvent } from 'react';
import { Button, Popconfirm, Tooltip } from 'antd';
import { Pencil, Share2, Trash2 } from 'lucide-react';
import type { Note } from '../../../api/types';

export interface NoteActionHandlers {
  open(note: Note): void;
  exportNote(note: Note): void;
  remove(note: Note): void;
}

const stop = (e?: MouseEvent) => e?.stopPropagation();

/** The table's edit, export and delete buttons. */
export function NoteRowActions({ note, actions }: { note: Note; actions: NoteActionHandlers }) {
  return (
    <span className="inline-flex items-center">
      <Tooltip title="编辑">
        <Button color="primary" variant="link" size="small" aria-label="编辑" icon={<Pencil size={14} />} onClick={() => actions.open(note)} />
      </Tooltip>
      <Tooltip title="导出">
        <Button color="primary" variant="link" size="small" aria-label="导出" icon={<Share2 size={14} />} onClick={() => actions.exportNote(note)} />
      </Tooltip>
      <Popconfirm title="确认删除此笔记？" onConfirm={() => actions.remove(note)}>
        <Tooltip title="删除">
          <Button color="danger" variant="link" size="small" aria-label="删除" icon={<Trash2 size={14} />} onClick={stop} />
        </Tooltip>
      </Popconfirm>
    </span>
  );
}

/** The card's export and delete buttons; their clicks never reach the card. */
export function NoteCardActions({ note, actions }: { note: Note; actions: NoteActionHandlers }) {
  const small = { width: 20, height: 20, minWidth: 20, padding: 0 };
  return (
    <span className="inline-flex items-center" onClick={stop}>
      <Tooltip title="导出">
        <Button type="text" size="small" style={small} aria-label="导出" icon={<Share2 size={12} />} onClick={() => actions.exportNote(note)} />
      </Tooltip>
      <Popconfirm title="确认删除？" onConfirm={(e) => { stop(e); actions.remove(note); }} onCancel={stop}>
        <Tooltip title="删除">
          <Button type="text" size="small" danger style={small} aria-label="删除" icon={<Trash2 size={12} />} />
        </Tooltip>
      </Popconfirm>
    </span>
  );
}
