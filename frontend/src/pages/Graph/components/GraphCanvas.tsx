import { useEffect, useImperativeHandle, useRef, type Ref } from 'react';
import { Graph, NodeEvent, type EdgeData, type NodeData } from '@antv/g6';
import type { Drawn } from '../graphModel';
import { fitsViewport, nodeFill, nodeKind, nodeLabel, nodeSize, nodeStroke, type GraphColors } from '../graphModel';
import type { LayoutKind } from '../layouts';
import { runLayout } from '../runLayout';

export interface GraphCanvasHandle {
  fit(): void;
  center(): void;
}

export interface GraphCanvasProps {
  drawn: Drawn;
  layout: LayoutKind;
  colors: GraphColors;
  background: string;
  onOpen(id: number): void;
  ref?: Ref<GraphCanvasHandle>;
}

const nextFrame = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
/** Room kept between the drawing and the canvas edge when the graph is fitted. */
const FIT_PADDING = 16;

/**
 * The drawn graph: laid out off the page's thread, then drawn in two steps, the nodes and then
 * their links, with a frame between so that the nodes show first. Each drawing step costs the
 * library time in proportion to everything already drawn, so many small steps cost far more in
 * all than two whole ones.
 */
export function GraphCanvas({ drawn, layout, colors, background, onOpen, ref }: GraphCanvasProps) {
  const container = useRef<HTMLDivElement>(null);
  const graph = useRef<Graph | null>(null);
  const open = useRef(onOpen);
  open.current = onOpen;

  useImperativeHandle(ref, () => ({
    fit: () => void graph.current?.fitView(),
    center: () => void graph.current?.fitCenter(),
  }));

  useEffect(() => {
    const el = container.current;
    if (!el || drawn.nodes.length === 0) return;
    let live = true;
    const index = new Map(drawn.nodes.map((n, i) => [n.id, i]));
    const run = runLayout({
      kind: layout,
      count: drawn.nodes.length,
      links: drawn.edges.map((e) => [index.get(e.source)!, index.get(e.target)!]),
      width: el.clientWidth || 800,
      height: el.clientHeight || 600,
    });

    const draw = async () => {
      const positions = await run.positions;
      if (!live) return;
      const nodes: NodeData[] = drawn.nodes.map((n, i) => ({
        id: String(n.id),
        data: { title: n.title, is_daily: n.is_daily, is_pinned: n.is_pinned, link_count: n.link_count },
        style: { x: positions[2 * i], y: positions[2 * i + 1] },
      }));
      const edges: EdgeData[] = drawn.edges.map((e, i) => ({ id: `e${i}`, source: String(e.source), target: String(e.target) }));
      const kindOf = (d: NodeData) => nodeKind(d.data as { is_daily: boolean; is_pinned: boolean; link_count: number });
      const g = new Graph({
        container: el,
        animation: false,
        data: { nodes, edges: [] },
        node: {
          type: 'circle',
          style: {
            size: (d) => nodeSize((d.data?.link_count as number) ?? 0),
            fill: (d) => nodeFill(kindOf(d), colors),
            stroke: (d) => nodeStroke(kindOf(d), colors),
            lineWidth: 2,
            labelText: (d) => nodeLabel((d.data?.title as string) ?? ''),
            labelFontSize: 13,
            labelFontWeight: 500,
            labelFill: colors.text,
            labelPlacement: 'bottom',
            labelOffsetY: 6,
          },
        },
        edge: {
          style: {
            stroke: colors.primary,
            lineWidth: 1.5,
            strokeOpacity: 0.45,
            endArrow: true,
            endArrowSize: 8,
            endArrowFill: colors.primary,
          },
        },
        behaviors: ['drag-canvas', 'zoom-canvas', 'drag-element', 'click-select', 'optimize-viewport-transform'],
        padding: FIT_PADDING,
      });
      graph.current = g;
      // For the browser's developer tools and the end-to-end tests, which look up where a node is drawn.
      (el as HTMLDivElement & { lorewellGraph?: Graph }).lorewellGraph = g;
      g.on(NodeEvent.DBLCLICK, (e) => {
        const id = Number((e as unknown as { target: { id: string } }).target.id);
        if (Number.isFinite(id)) open.current(id);
      });
      await g.render();
      if (edges.length > 0) {
        await nextFrame();
        if (!live) return;
        g.addEdgeData(edges);
        await g.draw();
      }
      if (!live) return;
      // Zoom out whenever the drawing, labels included, does not fit in either direction; the
      // library's own "overflow" test needs both directions to overflow. Otherwise centre it.
      const bounds = g.getCanvas().getBounds();
      const [left, top] = g.getViewportByCanvas(bounds.min);
      const [right, bottom] = g.getViewportByCanvas(bounds.max);
      const [width, height] = g.getSize();
      const motion = { duration: 300, easing: 'ease-out' };
      if (fitsViewport({ width: right - left, height: bottom - top }, { width, height }, FIT_PADDING)) await g.fitCenter(motion);
      else await g.fitView({ when: 'always' }, motion);
      el.dataset.drawn = 'true';
    };
    draw().catch(() => {});

    return () => {
      live = false;
      run.cancel();
      delete el.dataset.drawn;
      delete (el as HTMLDivElement & { lorewellGraph?: Graph }).lorewellGraph;
      const g = graph.current;
      graph.current = null;
      if (g && !g.destroyed) g.destroy();
    };
  }, [drawn, layout, colors]);

  return <div ref={container} data-testid="graph-canvas" className="min-h-0 flex-1" style={{ background }} />;
}
