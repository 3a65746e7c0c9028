import type { ReactNode } from 'react';
import { Segmented, Tooltip, theme } from 'antd';
import { Maximize2, Minimize2, RotateCcw } from 'lucide-react';
import type { LayoutKind } from '../layouts';

export const LAYOUT_OPTIONS: { label: string; value: LayoutKind }[] = [
  { label: '力导向', value: 'force' },
  { label: '环形', value: 'circular' },
  { label: '径向', value: 'radial' },
  { label: '网格', value: 'grid' },
];

function IconButton({ tip, onClick, children }: { tip: string; onClick(): void; children: ReactNode }) {
  return (
    <Tooltip title={tip}>
      <button
        type="button"
        aria-label={tip}
        className="inline-flex cursor-pointer items-center justify-center border-0 bg-transparent hover:bg-black/5"
        style={{ padding: 6, borderRadius: 4, color: 'inherit' }}
        onClick={onClick}
      >
        {children}
      </button>
    </Tooltip>
  );
}

export interface GraphToolbarProps {
  nodes: number;
  edges: number;
  /** Set when only part of the graph is drawn: how many notes are. */
  drawnNodes?: number;
  layout: LayoutKind;
  onLayout(kind: LayoutKind): void;
  onFit(): void;
  onCenter(): void;
  onRefresh(): void;
}

export function GraphToolbar({ nodes, edges, drawnNodes, layout, onLayout, onFit, onCenter, onRefresh }: GraphToolbarProps) {
  const { token } = theme.useToken();
  return (
    <div
      className="flex items-center justify-between"
      style={{ padding: '8px 16px', background: token.colorBgContainer, borderBottom: `1px solid ${token.colorBorderSecondary}` }}
    >
      <div className="flex min-w-0 items-baseline gap-3">
        <span style={{ fontWeight: 600, fontSize: 16, color: token.colorText }}>知识图谱</span>
        <span data-testid="graph-counts" style={{ fontSize: 12, color: token.colorTextSecondary }}>
          {nodes} 个节点 / {edges} 条连线
        </span>
        {drawnNodes !== undefined ? (
          <span data-testid="graph-bounded" className="truncate" style={{ fontSize: 12, color: token.colorTextTertiary }}>
            画出链接最多的笔记及其相邻笔记 {drawnNodes} 个
          </span>
        ) : null}
      </div>
      <div className="flex items-center gap-2">
        <Segmented<LayoutKind> size="small" value={layout} onChange={onLayout} options={LAYOUT_OPTIONS} />
        <IconButton tip="适应画布" onClick={onFit}>
          <Maximize2 size={16} />
        </IconButton>
        <IconButton tip="居中" onClick={onCenter}>
          <Minimize2 size={16} />
        </IconButton>
        <IconButton tip="刷新数据" onClick={onRefresh}>
          <RotateCcw size={16} />
        </IconButton>
      </div>
    </div>
  );
}
