import { theme } from 'antd';
import type { GraphColors } from '../graphModel';

export function GraphLegend({ colors }: { colors: GraphColors }) {
  const { token } = theme.useToken();
  const items = [
    { color: colors.primaryBg, label: '普通笔记' },
    { color: colors.primary, label: '热门笔记' },
    { color: colors.warning, label: '每日笔记' },
    { color: colors.error, label: '置顶笔记' },
  ];
  return (
    <div
      className="flex items-center gap-4"
      style={{
        padding: '6px 16px',
        fontSize: 12,
        color: token.colorTextSecondary,
        borderBottom: `1px solid ${token.colorBorderSecondary}`,
      }}
    >
      {items.map((item) => (
        <span key={item.label} className="inline-flex items-center gap-1">
          <span style={{ width: 10, height: 10, borderRadius: '50%', background: item.color, display: 'inline-block' }} />
          {item.label}
        </span>
      ))}
      <span className="ml-auto">双击节点打开笔记</span>
    </div>
  );
}
