import { CircleArrowUp } from 'lucide-react';
import type { Update } from '../api/shell';

export interface UpdateBadgeProps {
  update: Update | null;
  onClick(): void;
}

/** The green pill in the header while a newer version is offered. */
export function UpdateBadge({ update, onClick }: UpdateBadgeProps) {
  if (!update) return null;
  return (
    <button type="button" className="update-badge" title={`发现新版本 v${update.version}，点击查看更新`} onClick={onClick}>
      <CircleArrowUp size={12} />
      有可用更新
    </button>
  );
}
