import type { ReactNode } from 'react';
import { Card, Statistic, Tooltip, theme } from 'antd';
import { Calendar, FileText, FolderOpen, SquareCheckBig, Tags, Type } from 'lucide-react';
import { useNavigate } from 'react-router';
import type { DashboardStats, TaskStats } from '../../../api/types';
import { todoSuffix } from '../dashboardData';

interface Counter {
  key: string;
  title: string;
  value: number;
  icon: ReactNode;
  to?: string;
  suffix?: ReactNode;
}

function TodoSuffix({ taskStats }: { taskStats: TaskStats | null }) {
  const { token } = theme.useToken();
  const suffix = todoSuffix(taskStats);
  if (!suffix) return null;
  if (suffix.kind === 'urgent')
    return (
      <Tooltip title={`紧急 ${suffix.count} 条`}>
        <span
          data-testid="urgent-badge"
          style={{
            marginLeft: 4,
            background: token.colorError,
            color: '#fff',
            fontSize: 10,
            lineHeight: 1,
            padding: '2px 5px',
            borderRadius: 999,
            verticalAlign: 'middle',
          }}
        >
          {suffix.count}
        </span>
      </Tooltip>
    );
  return (
    <span data-testid="overdue" style={{ marginLeft: 4, fontSize: 10, color: token.colorError }}>
      逾期 {suffix.count}
    </span>
  );
}

/** The six counters; a missing value shows 0. */
export function StatCards({ stats, taskStats }: { stats: DashboardStats | null; taskStats: TaskStats | null }) {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  const icon = (Icon: typeof FileText, color: string) => <Icon size={16} color={color} />;
  const counters: Counter[] = [
    { key: 'notes', title: '笔记', value: stats?.total_notes ?? 0, icon: icon(FileText, token.colorPrimary), to: '/notes' },
    { key: 'folders', title: '文件夹', value: stats?.total_folders ?? 0, icon: icon(FolderOpen, token.colorSuccess) },
    { key: 'tags', title: '标签', value: stats?.total_tags ?? 0, icon: icon(Tags, token.colorWarning), to: '/tags' },
    { key: 'today', title: '今日更新', value: stats?.today_updated ?? 0, icon: icon(Calendar, token.colorError), to: '/notes' },
    {
      key: 'tasks',
      title: '待办',
      value: taskStats?.totalTodo ?? 0,
      icon: icon(SquareCheckBig, token.colorError),
      to: '/tasks',
      suffix: <TodoSuffix taskStats={taskStats} />,
    },
    { key: 'words', title: '总字数', value: stats?.total_words ?? 0, icon: icon(Type, token.colorTextSecondary) },
  ];
  return (
    // Six in a row where they fit, otherwise two rows of three, so no value runs out of its card.
    <div className="@container">
    <div className="grid grid-cols-3 gap-3 @2xl:grid-cols-6">
      {counters.map((c) => (
        <Card
          key={c.key}
          data-counter={c.key}
          size="small"
          hoverable
          styles={{ body: { padding: 12 } }}
          style={{ cursor: c.to ? 'pointer' : 'default' }}
          onClick={c.to ? () => navigate(c.to!) : undefined}
        >
          <Statistic
            title={c.title}
            value={c.value}
            prefix={<span className="inline-flex items-center">{c.icon}</span>}
            suffix={c.suffix}
            styles={{ content: { fontSize: 20, whiteSpace: 'nowrap' } }}
          />
        </Card>
      ))}
    </div>
    </div>
  );
}
