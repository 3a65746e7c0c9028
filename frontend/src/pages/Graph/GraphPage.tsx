import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Empty, Spin, theme } from 'antd';
import { useNavigate } from 'react-router';
import { getGraphData } from '../../api/commands';
import type { GraphData } from '../../api/types';
import { GraphCanvas, type GraphCanvasHandle } from './components/GraphCanvas';
import { GraphLegend } from './components/GraphLegend';
import { GraphToolbar } from './components/GraphToolbar';
import { drawnPart, type GraphColors } from './graphModel';
import type { LayoutKind } from './layouts';

/** The notes as nodes and their links as arrows, on a canvas to pan, zoom and rearrange. */
export function GraphPage() {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  const [loading, setLoading] = useState(true);
  const [data, setData] = useState<GraphData | null>(null);
  const [layout, setLayout] = useState<LayoutKind>('force');
  const canvas = useRef<GraphCanvasHandle>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setData(await getGraphData());
    } catch {
      // No message: the data stays as it was.
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    load();
  }, [load]);

  const colors: GraphColors = useMemo(
    () => ({
      primary: token.colorPrimary,
      primaryBg: token.colorPrimaryBg,
      primaryBorder: token.colorPrimaryBorder,
      warning: token.colorWarning,
      warningBorder: token.colorWarningBorder,
      error: token.colorError,
      errorBorder: token.colorErrorBorder,
      text: token.colorText,
    }),
    [
      token.colorPrimary,
      token.colorPrimaryBg,
      token.colorPrimaryBorder,
      token.colorWarning,
      token.colorWarningBorder,
      token.colorError,
      token.colorErrorBorder,
      token.colorText,
    ],
  );
  const drawn = useMemo(() => (data ? drawnPart(data) : null), [data]);
  const openNote = useCallback((id: number) => navigate(`/notes/${id}`), [navigate]);

  let body;
  if (loading)
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-3">
        <Spin size="large" />
        <span style={{ color: token.colorTextSecondary }}>加载知识图谱...</span>
      </div>
    );
  else if (!data || !drawn || data.nodes.length === 0)
    body = (
      <div className="flex h-full items-center justify-center">
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="暂无图谱数据，请先创建笔记并添加链接" />
      </div>
    );
  else
    body = (
      <div className="flex h-full flex-col overflow-hidden" style={{ border: `1px solid ${token.colorBorderSecondary}`, borderRadius: token.borderRadiusLG }}>
        <GraphToolbar
          nodes={data.nodes.length}
          edges={data.edges.length}
          drawnNodes={drawn.bounded ? drawn.nodes.length : undefined}
          layout={layout}
          onLayout={setLayout}
          onFit={() => canvas.current?.fit()}
          onCenter={() => canvas.current?.center()}
          onRefresh={load}
        />
        <GraphLegend colors={colors} />
        <GraphCanvas ref={canvas} drawn={drawn} layout={layout} colors={colors} background={token.colorBgLayout} onOpen={openNote} />
      </div>
    );

  return (
    <div data-page="GraphPage" className="h-full">
      {body}
    </div>
  );
}
