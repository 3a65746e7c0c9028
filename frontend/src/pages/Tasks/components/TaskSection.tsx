import type { ReactNode } from 'react';
import { theme } from 'antd';
import type { Task } from '../../../api/types';

interface Props {
  title: string;
  icon?: ReactNode;
  headingColor: string;
  tasks: Task[];
  renderRow: (task: Task) => ReactNode;
  group: string;
}

/** A heading with its count above a box of rows. */
export function TaskSection({ title, icon, headingColor, tasks, renderRow, group }: Props) {
  const { token } = theme.useToken();
  return (
    <section data-task-section={group}>
      <div className="flex items-center gap-1.5" style={{ fontSize: 12, fontWeight: 600, color: headingColor, marginBottom: 8 }}>
        {icon}
        <span>
          {title} · {tasks.length}
        </span>
      </div>
      <div
        style={{
          background: token.colorBgContainer,
          border: `1px solid ${token.colorBorderSecondary}`,
          borderRadius: token.borderRadiusLG,
          overflow: 'hidden',
        }}
      >
        {tasks.map((t, i) => (
          <div key={t.id} style={i < tasks.length - 1 ? { borderBottom: `1px solid ${token.colorBorderSecondary}` } : undefined}>
            {renderRow(t)}
          </div>
        ))}
      </div>
    </section>
  );
}
