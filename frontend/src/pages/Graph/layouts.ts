// The four layouts, as plain functions over node indexes: they run in the layout worker (or
// inline where there is none) and return one position per node, in node order.

import { forceLayout } from './forceLayout';

export type LayoutKind = 'force' | 'circular' | 'radial' | 'grid';

export interface LayoutInput {
  kind: LayoutKind;
  count: number;
  /** Links as pairs of node indexes. */
  links: [number, number][];
  width: number;
  height: number;
  /** Time the force simulation may take at most, in ms. */
  budgetMs?: number;
}

export type Positions = Float64Array; // x0, y0, x1, y1, ...

const RADIAL_UNIT = 110;
const RADIAL_NODE = 50;
const GRID_CELL = 90;
const CIRCLE_SPACING = 60;

function circular({ count, width, height }: LayoutInput): Positions {
  const out = new Float64Array(count * 2);
  const radius = Math.max(Math.min(width, height) / 2 - 40, (count * CIRCLE_SPACING) / (2 * Math.PI), 0);
  for (let i = 0; i < count; i++) {
    const a = (2 * Math.PI * i) / count - Math.PI / 2;
    out[2 * i] = width / 2 + radius * Math.cos(a);
    out[2 * i + 1] = height / 2 + radius * Math.sin(a);
  }
  return out;
}

function grid({ count, width, height }: LayoutInput): Positions {
  const out = new Float64Array(count * 2);
  const cols = Math.max(1, Math.ceil(Math.sqrt((count * Math.max(width, 1)) / Math.max(height, 1))));
  for (let i = 0; i < count; i++) {
    out[2 * i] = (i % cols) * GRID_CELL + GRID_CELL / 2;
    out[2 * i + 1] = Math.floor(i / cols) * GRID_CELL + GRID_CELL / 2;
  }
  return out;
}

/** Link distance from node 0 (links taken both ways); -1 for nodes it cannot reach. */
export function linkDistances(count: number, links: [number, number][]): Int32Array {
  const adjacency: number[][] = Array.from({ length: count }, () => []);
  for (const [s, t] of links) {
    adjacency[s].push(t);
    adjacency[t].push(s);
  }
  const depth = new Int32Array(count).fill(-1);
  if (count === 0) return depth;
  depth[0] = 0;
  const queue = [0];
  for (let head = 0; head < queue.length; head++) {
    const at = queue[head];
    for (const next of adjacency[at])
      if (depth[next] < 0) {
        depth[next] = depth[at] + 1;
        queue.push(next);
      }
  }
  return depth;
}

/**
 * Rings around node 0 by link distance, 110 px apart; a ring too short for its nodes at 50 px
 * each is widened, and the rings beyond move out with it. Unreachable nodes form the outer ring.
 */
function radial({ count, links, width, height }: LayoutInput): Positions {
  const out = new Float64Array(count * 2);
  const depth = linkDistances(count, links);
  const maxDepth = depth.reduce((m, d) => Math.max(m, d), 0);
  const rings: number[][] = Array.from({ length: maxDepth + 2 }, () => []);
  for (let i = 0; i < count; i++) rings[depth[i] < 0 ? maxDepth + 1 : depth[i]].push(i);
  const cx = width / 2;
  const cy = height / 2;
  let radius = 0;
  rings.forEach((ring, k) => {
    if (ring.length === 0) return;
    if (k > 0) radius = Math.max(radius + RADIAL_UNIT, (ring.length * RADIAL_NODE) / (2 * Math.PI));
    ring.forEach((node, j) => {
      const a = (2 * Math.PI * j) / ring.length;
      out[2 * node] = cx + radius * Math.cos(a);
      out[2 * node + 1] = cy + radius * Math.sin(a);
    });
  });
  return out;
}

/** The force simulation with the page's settings, stopped when it settles or its time is up. */
function force({ count, links, width, height, budgetMs = 4000 }: LayoutInput): Positions {
  const settings = {
    linkDistance: 110,
    linkStrength: 0.5,
    charge: -180,
    collideRadius: 48,
    collideStrength: 0.9,
    centreStrength: 0.08,
    centreX: width / 2,
    centreY: height / 2,
  };
  const { x, y } = forceLayout(count, links, settings, budgetMs);
  const out = new Float64Array(count * 2);
  for (let i = 0; i < count; i++) {
    out[2 * i] = x[i];
    out[2 * i + 1] = y[i];
  }
  return out;
}

const LAYOUTS: Record<LayoutKind, (input: LayoutInput) => Positions> = { force, circular, radial, grid };

export function computeLayout(input: LayoutInput): Positions {
  return LAYOUTS[input.kind](input);
}
