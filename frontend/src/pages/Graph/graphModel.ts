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
    const rank = (n: GraphNode) => (n.is_pinned ? 2 : 0) + (n.is_daily ? 1 : 0);
    // The back end lists the newest first; ties keep that order.
    const position = new Map(data.nodes.map((n, i) => [n.id, i]));
    const byRank = data.nodes
      .map((n, i) => ({ n, i }))
      .sort((a, b) => b.n.link_count - a.n.link_count || rank(b.n) - rank(a.n) || a.i - b.i);
    const neighbours = new Map<Id, Id[]>();
    for (const e of data.edges) {
      if (!position.has(e.source) || !position.has(e.target)) continue;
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
    // Drawn in the data's own order, so that "the first node of the data" keeps its meaning.
    nodes = data.nodes.filter((n) => chosen.has(n.id));
  }
  const ids = new Set(nodes.map((n) => n.id));
  const edges = data.edges.filter((e) => ids.has(e.source) && ids.has(e.target)).slice(0, edgeLimit);
  return { nodes, edges, bounded: nodes.length < data.nodes.length || edges.length < data.edges.length };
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
