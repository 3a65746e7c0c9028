// The notes that link to this one; a click opens the linking note.

import { memo } from 'react';
import { theme } from 'antd';
import { Link2 } from 'lucide-react';
import type { Id, NoteLink } from '../../../api/types';
import { formatRelativeTime } from '../../../utils/format';

export interface BacklinksPanelProps {
  backlinks: NoteLink[];
  onOpen: (noteId: Id) => void;
}

export const BacklinksPanel = memo(function BacklinksPanel({ backlinks, onOpen }: BacklinksPanelProps) {
  const { token } = theme.useToken();
  if (!backlinks.length) return null;
  return (
    <div style={{ marginTop: 16 }} data-backlinks>
      <div className="flex items-center" style={{ gap: 6, marginBottom: 4 }}>
        <Link2 size={14} style={{ color: token.colorTextQuaternary }} />
        <span style={{ fontSize: 13, color: token.colorTextSecondary }}>反向链接 ({backlinks.length})</span>
      </div>
      {backlinks.map((link) => (
        <div
          key={link.source_id}
          className="backlink-row flex items-center justify-between"
          style={{ padding: '8px 12px', borderRadius: token.borderRadius, cursor: 'pointer', gap: 12 }}
          data-backlink={link.source_id}
          onClick={() => onOpen(link.source_id)}
        >
          <span className="truncate" style={{ fontSize: 13, color: token.colorText }}>
            {link.source_title}
          </span>
          <span style={{ fontSize: 11, color: token.colorTextSecondary, flexShrink: 0 }}>
            {formatRelativeTime(link.updated_at)}
          </span>
        </div>
      ))}
    </div>
  );
});
