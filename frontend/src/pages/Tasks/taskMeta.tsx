import { App, theme, type GlobalToken } from 'antd';
import { FileText, Folder, Link2 } from 'lucide-react';
import { useNavigate } from 'react-router';
import { openPath, openUrl } from '../../api/shell';
import type { TaskLink, TaskLinkKind } from '../../api/types';
import { showError } from '../../feedback';

export const PRIORITIES = [
  { value: 0, label: '紧急' },
  { value: 1, label: '一般' },
  { value: 2, label: '不急' },
] as const;

export const priorityLabel = (p: number) => PRIORITIES.find((x) => x.value === p)?.label ?? '一般';

export function priorityColor(p: number, token: GlobalToken): string {
  if (p === 0) return token.colorError;
  if (p === 2) return token.colorTextQuaternary;
  return token.colorPrimary;
}

/** A small dot of a priority's colour. */
export function PriorityDot({ priority, size = 8, opacity = 1 }: { priority: number; size?: number; opacity?: number }) {
  const { token } = theme.useToken();
  return (
    <span
      className="inline-block shrink-0 rounded-full"
      style={{ width: size, height: size, background: priorityColor(priority, token), opacity }}
    />
  );
}

export function LinkKindIcon({ kind, size = 12 }: { kind: TaskLinkKind; size?: number }) {
  if (kind === 'note') return <FileText size={size} />;
  if (kind === 'path') return <Folder size={size} />;
  return <Link2 size={size} />;
}

export const linkText = (link: { label?: string | null; target: string }) => link.label || link.target;

export const REMIND_OFFSETS: { value: number | null; label: string }[] = [
  { value: null, label: '不提醒' },
  { value: 0, label: '准时提醒' },
  { value: 15, label: '提前 15 分钟' },
  { value: 30, label: '提前 30 分钟' },
  { value: 60, label: '提前 1 小时' },
  { value: 180, label: '提前 3 小时' },
  { value: 1440, label: '提前 1 天' },
  { value: 10080, label: '提前 1 周' },
];

/**
 * Opens a task's link: a note in its editor, a folder or document through the path opener,
 * a web address through the URL opener, never as a program.
 */
export function useOpenTaskLink() {
  const navigate = useNavigate();
  const { message } = App.useApp();
  return async (link: Pick<TaskLink, 'kind' | 'target'>) => {
    if (link.kind === 'note') {
      navigate(`/notes/${link.target}`);
      return;
    }
    try {
      await (link.kind === 'url' ? openUrl(link.target) : openPath(link.target));
    } catch (e) {
      showError(e, '打开失败: ', message);
    }
  };
}
