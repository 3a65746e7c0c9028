import type { ReactNode } from 'react';
import { Typography } from 'antd';

/** A card title with its icon before the text. */
export function CardTitle({ icon, children }: { icon?: ReactNode; children: ReactNode }) {
  return (
    <span className="inline-flex items-center" style={{ gap: 8 }}>
      {icon}
      {children}
    </span>
  );
}

/** A hint under a label: 12 px secondary text. */
export function Hint({ children }: { children: ReactNode }) {
  return (
    <Typography.Text type="secondary" style={{ fontSize: 12, display: 'block' }}>
      {children}
    </Typography.Text>
  );
}

export interface SettingRowProps {
  label: ReactNode;
  hint?: ReactNode;
  children: ReactNode;
}

/** A label (with its hint) on the left and its control on the right. */
export function SettingRow({ label, hint, children }: SettingRowProps) {
  return (
    <div className="flex items-center justify-between" style={{ gap: 16 }}>
      <div className="min-w-0">
        <div>{label}</div>
        {hint ? <Hint>{hint}</Hint> : null}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}
