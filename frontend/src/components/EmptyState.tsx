import type { ReactNode } from 'react';
import { Button, Empty } from 'antd';

export interface EmptyStateProps {
  /** Defaults to the kit's simple picture. */
  icon?: ReactNode;
  description?: ReactNode;
  actionText?: string;
  onAction?: () => void;
}

/** The kit's empty display; the button shows only when both its text and its action are given. */
export function EmptyState({ icon, description = '暂无数据', actionText, onAction }: EmptyStateProps) {
  return (
    <Empty image={icon ?? Empty.PRESENTED_IMAGE_SIMPLE} description={description}>
      {actionText && onAction ? (
        <Button type="primary" onClick={onAction}>
          {actionText}
        </Button>
      ) : null}
    </Empty>
  );
}
