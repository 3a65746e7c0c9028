import { describe, expect, it } from 'vitest';
import type { GraphData, GraphNode, Id } from '../../api/types';
import { drawnPart, nodeFill, nodeKind, nodeLabel, nodeSize, nodeStroke, type GraphColors } from './graphModel';

const colors: GraphColors = {
  primary: 'P',
  primaryBg: 'Pbg',
  primaryBorder: 'Pb',
  warning: 'W',
  warningBorder: 'Wb',
  error: 'E',
  errorBorder: 'Eb',
  text: 'T',
};

const node = (id: number, link_count = 0, extra: Partial<GraphNode> = {}): GraphNode => ({
  id,
  title: `n${id}`,
  is_daily: false,
  is_pinned: false,
  tag_count: 0,
  link_count,
  ...extra,
});

describe('node look', () => {
  it.each([
    [0, 20],
    [1, 26],
    [3, 38],
    [4, 44],
    [5, 50],
    [6, 52],
    [10, 52],
  ])('%i links give a diameter of %i', (links, size) => {
    expect(nodeSize(links)).toBe(size);
  });

  it.each([
    [{ is_daily: false, is_pinned: false, link_count: 3 }, 'Pbg', 'Pb'],
    [{ is_daily: false, is_pinned: false, link_count: 4 }, 'P', 'Pb'],
    [{ is_daily: false, is_pinned: true, link_count: 5 }, 'E', 'Eb'],
    [{ is_daily: true, is_pinned: false, link_count: 5 }, 'W', 'Wb'],
    [{ is_daily: true, is_pinned: true, link_count: 0 }, 'W', 'Wb'],
  ])('%j is filled %s with outline %s', (n, fill, stroke) => {
    const kind = nodeKind(n);
    expect([nodeFill(kind, colors), nodeStroke(kind, colors)]).toEqual([fill, stroke]);
  });

  it.each([
    ['十个字的标题正好十个', '十个字的标题正好十个'],
    ['十二个字的标题比十个还多', '十二个字的标题比十个...'],
    ['abcdefghijk', 'abcdefghij...'],
    ['', ''],
  ])('%j is labelled %j', (title, label) => {
    expect(nodeLabel(title)).toBe(label);
  });
});

describe('the drawn part', () => {
  it('is the whole graph when it is small', () => {
    const data = { nodes: [node(1), node(2)], edges: [{ source: 1, target: 2 }] };
    expect(drawnPart(data, 5)).toEqual({ ...data, bounded: false });
  });

  it('keeps the most linked notes with their neighbours, in data order, and the links between them', () => {
    const data = {
      nodes: [node(1, 0), node(2, 2), node(3, 1), node(4, 1, { is_pinned: true }), node(5, 3), node(6, 1, { is_daily: true }), node(7, 1)],
      edges: [
        { source: 5, target: 2 },
        { source: 2, target: 1 },
        { source: 4, target: 5 },
        { source: 7, target: 5 },
      ],
    };
    // 5 first with its neighbours 2, 4 and 7; then 2 brings 1, but the limit is reached.
    const drawn = drawnPart(data, 4);
    expect(drawn.nodes.map((n) => n.id)).toEqual([2, 4, 5, 7]);
    expect(drawn.edges).toEqual([
      { source: 5, target: 2 },
      { source: 4, target: 5 },
      { source: 7, target: 5 },
    ]);
    expect(drawn.bounded).toBe(true);
  });

  it('ranks pinned, then daily notes first among notes of the same link count', () => {
    const data = { nodes: [node(1), node(2, 0, { is_daily: true }), node(3, 0, { is_pinned: true }), node(4)], edges: [] };
    expect(drawnPart(data, 2).nodes.map((n) => n.id)).toEqual([2, 3]);
    expect(drawnPart(data, 3).nodes.map((n) => n.id)).toEqual([1, 2, 3]);
  });

  it('caps the links drawn', () => {
    const data = { nodes: [node(1), node(2)], edges: [{ source: 1, target: 2 }, { source: 2, target: 1 }] };
    const drawn = drawnPart(data, 10, 1);
    expect(drawn.edges.length).toBe(1);
    expect(drawn.bounded).toBe(true);
  });

  // The choice written plainly, with a sort and maps: the fast one must choose exactly as it does.
  function plainDrawnPart(data: GraphData, limit: number, edgeLimit: number) {
    const rank = (n: GraphNode) => (n.is_pinned ? 2 : 0) + (n.is_daily ? 1 : 0);
    const known = new Set(data.nodes.map((n) => n.id));
    const byRank = data.nodes.map((n, i) => ({ n, i })).sort((a, b) => b.n.link_count - a.n.link_count || rank(b.n) - rank(a.n) || a.i - b.i);
    const neighbours = new Map<Id, Id[]>();
    for (const e of data.edges) {
      if (!known.has(e.source) || !known.has(e.target)) continue;
      (neighbours.get(e.source) ?? neighbours.set(e.source, []).get(e.source)!).push(e.target);
      (neighbours.get(e.target) ?? neighbours.set(e.target, []).get(e.target)!).push(e.source);
    }
    const chosen = new Set<Id>();
    for (const { n } of byRank) {
      if (chosen.size >= limit) break;
      chosen.add(n.id);
      for (const other of neighbours.get(n.id) ?? []) {
        if (chosen.size >= limit) break;
        chosen.add(other);
      }
    }
    const nodes = data.nodes.filter((n) => chosen.has(n.id));
    const ids = new Set(nodes.map((n) => n.id));
    return { nodes, edges: data.edges.filter((e) => ids.has(e.source) && ids.has(e.target)).slice(0, edgeLimit) };
  }

  it.each([
    { name: 'sparse links', nodes: 2000, edges: 1500, limit: 100 },
    { name: 'dense links', nodes: 500, edges: 5000, limit: 60 },
    { name: 'no links at all', nodes: 300, edges: 0, limit: 50 },
    { name: 'links to notes not in the data, self links and repeats', nodes: 400, edges: 900, limit: 80, strays: true },
    { name: 'a link count that is not a whole number', nodes: 300, edges: 300, limit: 40, fraction: true },
  ])('chooses as the plain ranking does: $name', ({ nodes: n, edges: m, limit, strays, fraction }) => {
    let seed = 11;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const pick = (k: number) => Math.floor(next() * k);
    // Ids out of order and with gaps, as after deletions.
    const nodes = Array.from({ length: n }, (_, i) =>
      node(3 * (n - i) + pick(3), pick(8), { is_pinned: next() < 0.05, is_daily: next() < 0.05 }),
    );
    if (fraction) nodes[7].link_count = 2.5;
    const id = () => (strays && next() < 0.1 ? 10 * n + pick(50) : nodes[pick(n)].id);
    const edges = Array.from({ length: m }, () => {
      const source = id();
      return { source, target: strays && next() < 0.05 ? source : id() };
    });
    if (strays) edges.push(edges[0], edges[1], edges[0]);
    const data = { nodes, edges };
    const want = plainDrawnPart(data, limit, 4000);
    const got = drawnPart(data, limit, 4000);
    expect(got.nodes.map((x) => x.id)).toEqual(want.nodes.map((x) => x.id));
    expect(got.edges).toEqual(want.edges);
  });
});
