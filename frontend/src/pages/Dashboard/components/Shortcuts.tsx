import { Card, theme } from 'antd';
import { GitBranch, Search, Tags } from 'lucide-react';
import { useNavigate } from 'react-router';

const SHORTCUTS = [
  { label: '知识图谱', Icon: GitBranch, to: '/graph' },
  { label: '全文搜索', Icon: Search, to: '/search' },
  { label: '标签管理', Icon: Tags, to: '/tags' },
];

export function Shortcuts() {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  return (
    <div className="grid grid-cols-3 gap-3">
      {SHORTCUTS.map(({ label, Icon, to }) => (
        <Card key={to} size="small" hoverable styles={{ body: { padding: '10px 12px' } }} onClick={() => navigate(to)}>
          <span className="flex items-center gap-2" style={{ fontSize: 13 }}>
            <Icon size={15} color={token.colorPrimary} />
            {label}
          </span>
        </Card>
      ))}
    </div>
  );
}
