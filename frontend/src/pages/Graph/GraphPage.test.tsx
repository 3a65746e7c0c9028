import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { GraphData } from '../../api/types';
import { FakeShell, Reject } from '../../test/fakeShell';
import { at, renderPage } from '../../test/renderPage';

// The canvas library cannot draw in jsdom; a stand-in records what the page hands it.
// The drawing's size in the viewport's pixels, as the fake graph reports it; the viewport is 800×600.
const drawn = vi.hoisted(() => ({ graphs: [] as FakeGraph[], content: { width: 200, height: 100 } }));
interface FakeGraph {
  options: { data: { nodes: { id: string; style: { x: number; y: number } }[] }; node: { style: Record<string, (d: unknown) => unknown> } };
  added: { id: string }[];
  edges: unknown[];
  handlers: Map<string, (e: unknown) => void>;
  destroyed: boolean;
  fits: unknown[][];
}
vi.mock('@antv/g6', () => ({
  NodeEvent: { DBLCLICK: 'node:dblclick' },
  Graph: class {
    added: { id: string }[] = [];
    edges: unknown[] = [];
    handlers = new Map();
    destroyed = false;
    fits: unknown[][] = [];
    constructor(public options: FakeGraph['options']) {
      drawn.graphs.push(this as unknown as FakeGraph);
    }
    on(event: string, handler: (e: unknown) => void) {
      this.handlers.set(event, handler);
    }
    render = async () => {};
    draw = async () => {};
    addNodeData(nodes: { id: string }[]) {
      this.added.push(...nodes);
    }
    addEdgeData(edges: unknown[]) {
      this.edges.push(...edges);
    }
    fitView = async (...args: unknown[]) => {
      this.fits.push(['view', ...args]);
    };
    fitCenter = async (...args: unknown[]) => {
      this.fits.push(['center', ...args]);
    };
    getCanvas = () => ({ getBounds: () => ({ min: [0, 0], max: [drawn.content.width, drawn.content.height] }) });
    getViewportByCanvas = (point: number[]) => point;
    getSize = () => [800, 600];
    destroy() {
      this.destroyed = true;
    }
  },
}));

const { GraphPage } = await import('./GraphPage');

const graph = (n: number, links: [number, number][] = []): GraphData => ({
  nodes: Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    title: `笔记 ${i + 1}`,
    is_daily: false,
    is_pinned: false,
    tag_count: 0,
    link_count: links.filter(([s, t]) => s === i + 1 || t === i + 1).length,
  })),
  edges: links.map(([source, target]) => ({ source, target })),
});

function show(answer: () => GraphData) {
  const shell = new FakeShell().on('get_graph_data', answer);
  return renderPage(<GraphPage />, { route: '/graph', shell });
}

const lastGraph = () => drawn.graphs.at(-1)!;
const drawnIds = (g: FakeGraph) => [...g.options.data.nodes, ...g.added].map((n) => n.id);

beforeEach(() => {
  drawn.graphs.length = 0;
  drawn.content = { width: 200, height: 100 };
});

describe('graph page', () => {
  it('shows the spinner while loading', () => {
    const shell = new FakeShell().on('get_graph_data', () => graph(1));
    shell.autoReply = false;
    renderPage(<GraphPage />, { shell });
    expect(screen.getByText('加载知识图谱...')).toBeTruthy();
  });

  it.each([
    ['no notes', () => graph(0)],
    [
      'a failed load',
      () => {
        throw new Reject('数据库错误: boom');
      },
    ],
  ])('shows the empty state and no toolbar for %s', async (_, answer) => {
    show(answer);
    await screen.findByText('暂无图谱数据，请先创建笔记并添加链接');
    expect(screen.queryByText('知识图谱')).toBeNull();
  });

  it('draws every note and link with the counts, legend and hint', async () => {
    show(() => graph(3, [[1, 2], [2, 3]]));
    expect((await screen.findByTestId('graph-counts')).textContent).toBe('3 个节点 / 2 条连线');
    expect(screen.queryByTestId('graph-bounded')).toBeNull();
    for (const label of ['普通笔记', '热门笔记', '每日笔记', '置顶笔记', '双击节点打开笔记', '力导向', '环形', '径向', '网格'])
      expect(screen.getByText(label)).toBeTruthy();
    await waitFor(() => expect(lastGraph().fits.length).toBe(1));
    expect(drawnIds(lastGraph())).toEqual(['1', '2', '3']);
    expect(lastGraph().edges.length).toBe(2);
    // It fits: centred, not zoomed.
    expect(lastGraph().fits[0]).toEqual(['center', { duration: 300, easing: 'ease-out' }]);
    const size = lastGraph().options.node.style.size;
    expect(size({ data: { link_count: 2 } })).toBe(32);
  });

  it('draws a bounded part of a very large library and says so, fitted when too tall only', async () => {
    drawn.content = { width: 700, height: 580 };
    show(() => graph(1500, [[1, 2]]));
    expect((await screen.findByTestId('graph-counts')).textContent).toBe('1500 个节点 / 1 条连线');
    expect(screen.getByTestId('graph-bounded').textContent).toBe('画出链接最多的笔记及其相邻笔记 1000 个');
    await waitFor(() => expect(lastGraph().fits.length).toBe(1));
    expect(lastGraph().fits[0]).toEqual(['view', { when: 'always' }, { duration: 300, easing: 'ease-out' }]);
    const ids = drawnIds(lastGraph());
    expect(ids.length).toBe(1000);
    expect(ids.slice(0, 2)).toEqual(['1', '2']);
  });

  it('opens a note on a double click of its node', async () => {
    const h = show(() => graph(2, [[1, 2]]));
    await waitFor(() => expect(drawn.graphs.length).toBe(1));
    await waitFor(() => expect(lastGraph().handlers.has('node:dblclick')).toBe(true));
    act(() => lastGraph().handlers.get('node:dblclick')!({ target: { id: '2' } }));
    expect(at(h)).toBe('/notes/2');
  });

  it('lays the graph out anew when the layout changes, destroying the one before', async () => {
    show(() => graph(3, [[1, 2]]));
    await waitFor(() => expect(drawn.graphs.length).toBe(1));
    const first = lastGraph();
    fireEvent.click(screen.getByText('环形'));
    await waitFor(() => expect(drawn.graphs.length).toBe(2));
    expect(first.destroyed).toBe(true);
    expect(lastGraph().options.data.nodes[0].style).not.toEqual(first.options.data.nodes[0].style);
  });

  it('loads the data again on refresh', async () => {
    let n = 2;
    const { shell } = show(() => graph(n++));
    await screen.findByText('2 个节点 / 0 条连线');
    fireEvent.click(screen.getByLabelText('刷新数据'));
    await screen.findByText('3 个节点 / 0 条连线');
    expect(shell.calls('get_graph_data').length).toBe(2);
  });
});
