import type { ReactNode } from 'react';
import { theme } from 'antd';
import { formatRelativeTime } from '../utils/format';

export interface NoteRowProps {
  noteId: number;
  title: string;
  /** Stored local time of the last change, shown as an age at the right. */
  updatedAt: string;
  /** One line of plain text under the title; left out when empty. */
  excerpt?: string;
  onOpen(): void;
  /** "small": 13 px title and 11 px details, 6 px apart; "normal": the body size and 12 px, 8 px apart. */
  size?: 'small' | 'normal';
  titleMaxWidth?: number;
  /** Drawn before and after the title on its line. */
  before?: ReactNode;
  after?: ReactNode;
  divider?: boolean;
}

/** A clickable row of a compact note list: title, an optional excerpt, and its age. */
export function NoteRow({ noteId, title, updatedAt, excerpt, onOpen, size = 'small', titleMaxWidth = 400, before, after, divider }: NoteRowProps) {
  const { token } = theme.useToken();
  const small = size === 'small';
  const detail = { fontSize: small ? 11 : 12, color: token.colorTextSecondary };
  return (
    <div
      data-note-id={noteId}
      className="flex cursor-pointer items-center justify-between gap-3"
      style={{ padding: `${small ? 6 : 8}px 0`, borderBottom: divider ? `1px solid ${token.colorBorderSecondary}` : undefined }}
      onClick={onOpen}
    >
      <div className="min-w-0">
        <div className="flex min-w-0 items-center gap-2">
          {before}
          <span className="truncate" style={{ fontSize: small ? 13 : undefined, maxWidth: titleMaxWidth }}>
            {title}
          </span>
          {after}
        </div>
        {excerpt ? (
          <div className="truncate" style={{ ...detail, marginBottom: 0 }}>
            {excerpt}
          </div>
        ) : null}
      </div>
      <span className="shrink-0" style={detail}>
        {formatRelativeTime(updatedAt)}
      </span>
    </div>
  );
}
