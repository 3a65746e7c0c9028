// What the graph draws: which notes, their sizes, colours and labels.

import type { GraphData, GraphNode, Id } from '../../api/types';

/** Notes drawn at most: every node and label is a scene object, and the page must stay responsive. */
export const DRAW_LIMIT = 1000;
/** Links drawn at most among the drawn notes. */
export const EDGE_LIMIT = 4000;

export interface Drawn {
  nodes: GraphNode[];
  edges: { source: Id; target: Id }[];
  /** Whether notes or links were left out. */
  bounded: boolean;
}

/**
 * The part of the library's graph that is drawn: all of it when it is small; otherwise the most
 * linked notes (pinned and daily notes before others of the same count, then the newest), each
 * with the notes it links with, until the limit is reached, and the links between them.
 */
export function drawnPart(data: GraphData, limit = DRAW_LIMIT, edgeLimit = EDGE_LIMIT): Drawn {
  if (data.nodes.length <= limit && data.edges.length <= edgeLimit)
    return { nodes: data.nodes, edges: data.edges, bounded: false };
  let nodes = data.nodes;
  if (nodes.length > limit) {
    // Flat arrays throughout: this runs on the page's thread over the whole library.
    const n = nodes.length;
    const position = new Map<Id, number>();
    for (let i = 0; i < n; i++) position.set(nodes[i].id, i);
    const chosen = new Uint8Array(n);
    let taken = 0;
    const take = (i: number) => {
      if (!chosen[i]) (chosen[i] = 1), taken++;
    };
    const neighbours = adjacency(n, data.edges, position);
    for (const i of rankOrder(nodes)) {
      if (taken >= limit) break;
      take(i);
      for (let k = neighbours.start[i]; k < neighbours.start[i + 1] && taken < limit; k++) take(neighbours.list[k]);
    }
    // Drawn in the data's own order, so that "the first node of the data" keeps its meaning.
    nodes = nodes.filter((_, i) => chosen[i]);
  }
  const ids = new Set(nodes.map((n) => n.id));
  const edges = data.edges.filter((e) => ids.has(e.source) && ids.has(e.target)).slice(0, edgeLimit);
  return { nodes, edges, bounded: nodes.length < data.nodes.length || edges.length < data.edges.length };
}

/** Pinned notes, then daily notes, before others of the same link count. */
const rank = (g: GraphNode) => (g.is_pinned ? 2 : 0) + (g.is_daily ? 1 : 0);

/** The most linked first; pinned and daily notes before others of the same count; then data order (the newest first). */
function rankOrder(nodes: GraphNode[]): Int32Array {
  const n = nodes.length;
  const key = new Int32Array(n);
  let top = 0;
  let counts = true;
  for (let i = 0; i < n; i++) {
    const links = nodes[i].link_count;
    if (!Number.isInteger(links) || links < 0 || links > 1 << 16) counts = false;
    key[i] = 4 * links + rank(nodes[i]);
    if (key[i] > top) top = key[i];
  }
  const order = Int32Array.from({ length: n }, (_, i) => i);
  if (!counts)
    return order.sort((a, b) => nodes[b].link_count - nodes[a].link_count || rank(nodes[b]) - rank(nodes[a]) || a - b);
  // A counting sort by key, highest first; it keeps data order within a key.
  const start = new Int32Array(top + 2);
  for (let i = 0; i < n; i++) start[top - key[i] + 1]++;
  for (let k = 1; k <= top + 1; k++) start[k] += start[k - 1];
  for (let i = 0; i < n; i++) order[start[top - key[i]]++] = i;
  return order;
}

/** Each node's linked nodes, in the order of the links, both ways; links to unknown ids left out. */
function adjacency(n: number, edges: GraphData['edges'], position: Map<Id, number>) {
  const m = edges.length;
  const from = new Int32Array(m);
  const to = new Int32Array(m);
  const start = new Int32Array(n + 1);
  for (let e = 0; e < m; e++) {
    const s = position.get(edges[e].source);
    const t = position.get(edges[e].target);
    from[e] = s ?? -1;
    to[e] = t ?? -1;
    if (s === undefined || t === undefined) continue;
    start[s + 1]++;
    start[t + 1]++;
  }
  for (let i = 1; i <= n; i++) start[i] += start[i - 1];
  const list = new Int32Array(start[n]);
  const fill = start.slice(0, n);
  for (let e = 0; e < m; e++) {
    if (from[e] < 0 || to[e] < 0) continue;
    list[fill[from[e]]++] = to[e];
    list[fill[to[e]]++] = from[e];
  }
  return { start, list };
}

/** Diameter in px: 20 with no link, 6 more per link, at most 52. */
export const nodeSize = (linkCount: number) => Math.max(20, Math.min(52, 20 + 6 * linkCount));

/** A title longer than ten characters shows its first ten and "...". */
export function nodeLabel(title: string): string {
  const chars = Array.from(title);
  return chars.length > 10 ? `${chars.slice(0, 10).join('')}...` : title;
}

export interface GraphColors {
  primary: string;
  primaryBg: string;
  primaryBorder: string;
  warning: string;
  warningBorder: string;
  error: string;
  errorBorder: string;
  text: string;
}

export type NodeKind = 'daily' | 'pinned' | 'hot' | 'plain';

/** Daily wins over pinned; a note with more than three links is "hot". */
export function nodeKind(node: Pick<GraphNode, 'is_daily' | 'is_pinned' | 'link_count'>): NodeKind {
  if (node.is_daily) return 'daily';
  if (node.is_pinned) return 'pinned';
  if (node.link_count > 3) return 'hot';
  return 'plain';
}

export function nodeFill(kind: NodeKind, c: GraphColors): string {
  return { daily: c.warning, pinned: c.error, hot: c.primary, plain: c.primaryBg }[kind];
}

export function nodeStroke(kind: NodeKind, c: GraphColors): string {
  return { daily: c.warningBorder, pinned: c.errorBorder, hot: c.primaryBorder, plain: c.primaryBorder }[kind];
}

/** Whether a drawing of this size fits the viewport with the padding kept on every side. */
export function fitsViewport(
  content: { width: number; height: number },
  viewport: { width: number; height: number },
  padding: number,
): boolean {
  return content.width <= viewport.width - 2 * padding && content.height <= viewport.height - 2 * padding;
}
