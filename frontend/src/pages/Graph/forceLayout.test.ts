import { describe, expect, it } from 'vitest';
import { forceCollide, forceLink, forceManyBody, forceSimulation, forceX, forceY, type SimulationNodeDatum } from 'd3-force';
import { forceLayout, PointQuadtree, type ForceSettings } from './forceLayout';

// A fixed-seed generator for the test graphs.
function randomLinks(count: number, links: number, seed: number): [number, number][] {
  let s = seed;
  const next = () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
  return Array.from({ length: links }, () => [Math.floor(next() * count), Math.floor(next() * count)]);
}

const settings = (collideStrength: number, theta: number): ForceSettings => ({
  linkDistance: 110,
  linkStrength: 0.5,
  charge: -180,
  collideRadius: 48,
  collideStrength,
  centreStrength: 0.08,
  centreX: 400,
  centreY: 300,
  theta,
});

/** The same simulation in the reference library, `ticks` ticks from the same start. */
function reference(count: number, links: [number, number][], s: ForceSettings, ticks: number) {
  const nodes: SimulationNodeDatum[] = Array.from({ length: count }, () => ({}));
  const sim = forceSimulation(nodes)
    .force('link', forceLink(links.map(([source, target]) => ({ source, target }))).distance(s.linkDistance).strength(s.linkStrength))
    .force('charge', forceManyBody().strength(s.charge).theta(s.theta!));
  if (s.collideStrength > 0) sim.force('collide', forceCollide(s.collideRadius).strength(s.collideStrength));
  sim.force('x', forceX(s.centreX).strength(s.centreStrength)).force('y', forceY(s.centreY).strength(s.centreStrength)).stop();
  for (let t = 0; t < ticks; t++) sim.tick();
  return nodes;
}

describe('forceLayout', () => {
  // With an opening angle near zero every body is taken one by one, so no tree shape can change
  // the sums; collisions only come out the same where no node touches more than two others.
  it.each([
    { name: 'links, repulsion and pull over a whole cooling', count: 300, links: 320, collide: 0, ticks: 300 },
    { name: 'a lone pair colliding', count: 2, links: 0, collide: 0.9, ticks: 300 },
    { name: 'three colliding, each pushed by those before it', count: 3, links: 0, collide: 0.9, ticks: 300 },
    { name: 'a linked three colliding', count: 3, links: 3, collide: 0.9, ticks: 50 },
  ])('moves as the reference simulation does: $name', ({ count, links, collide, ticks }) => {
    const edges = randomLinks(count, links, 7);
    const s = settings(collide, 1e-9);
    const want = reference(count, edges, s, ticks);
    const got = forceLayout(count, edges, s, Infinity, ticks);
    expect(got.ticks).toBe(ticks);
    for (let i = 0; i < count; i++) {
      expect(got.x[i]).toBeCloseTo(want[i].x!, 4);
      expect(got.y[i]).toBeCloseTo(want[i].y!, 4);
    }
  });

  it('spreads a thousand notes as the reference does with its approximation on', () => {
    const count = 1000;
    const edges = randomLinks(count, 1040, 1);
    const s = settings(0.9, 0.9);
    const want = reference(count, edges, s, 300);
    const got = forceLayout(count, edges, s);
    const measure = (xs: number[], ys: number[]) => {
      let crowded = 0;
      for (let i = 0; i < count; i++)
        for (let j = i + 1; j < count; j++) if (Math.hypot(xs[i] - xs[j], ys[i] - ys[j]) < 80) crowded++;
      let stretch = 0;
      for (const [a, b] of edges) stretch += Math.abs(Math.hypot(xs[a] - xs[b], ys[a] - ys[b]) - 110);
      return { crowded, stretch: stretch / edges.length, width: Math.max(...xs) - Math.min(...xs) };
    };
    const a = measure(
      want.map((n) => n.x!),
      want.map((n) => n.y!),
    );
    const b = measure([...got.x], [...got.y]);
    expect(got.ticks).toBe(300);
    expect(b.crowded).toBeLessThanOrEqual(a.crowded + 5);
    expect(b.stretch).toBeLessThan(a.stretch * 1.1);
    expect(b.width).toBeGreaterThan(a.width * 0.9);
    expect(b.width).toBeLessThan(a.width * 1.1);
  });

  it('stops when its time is up', () => {
    expect(forceLayout(50, [], settings(0.9, 0.9), 0).ticks).toBe(0);
  });
});

describe('PointQuadtree', () => {
  // Every point in exactly one leaf, inside that leaf's square, and every child inside its parent.
  function checkTree(tree: PointQuadtree, xs: Float64Array, ys: Float64Array) {
    const seen = new Int32Array(xs.length);
    for (let c = 0; c < tree.cells; c++) {
      for (let k = 0; k < 4; k++) {
        const ch = tree.child[4 * c + k];
        if (ch === 0) continue;
        expect(tree.first[c]).toBe(-1);
        expect(tree.size[ch]).toBeCloseTo(tree.size[c] / 2);
        expect(tree.x0[ch]).toBeCloseTo(tree.x0[c] + (k & 1) * tree.size[ch]);
        expect(tree.y0[ch]).toBeCloseTo(tree.y0[c] + (k >> 1) * tree.size[ch]);
      }
      for (let p = tree.first[c]; p !== -1; p = tree.next[p]) {
        seen[p]++;
        expect(xs[p]).toBeGreaterThanOrEqual(tree.x0[c]);
        expect(xs[p]).toBeLessThanOrEqual(tree.x0[c] + tree.size[c]);
        expect(ys[p]).toBeGreaterThanOrEqual(tree.y0[c]);
        expect(ys[p]).toBeLessThanOrEqual(tree.y0[c] + tree.size[c]);
      }
    }
    expect([...seen].every((n) => n === 1)).toBe(true);
  }

  it.each([
    { name: 'one point', points: [[5, 5]] },
    { name: 'all on one spot', points: Array.from({ length: 20 }, () => [3, -4]) },
    { name: 'on a line', points: Array.from({ length: 64 }, (_, i) => [i, 0]) },
    // Pairs a hair apart split down to the depth limit: far more cells than points, made as the
    // arrays grow.
    { name: 'pairs a hair apart', points: Array.from({ length: 400 }, (_, i) => [Math.floor(i / 2) * 100, 1e-12 * (i % 2)]) },
    { name: 'far apart and close together', points: [[-1e9, 0], [1e9, 1], [0.5, 0.5], [0.5, 0.5000001], [0, 1e9]] },
  ])('keeps every point in one leaf: $name', ({ points }) => {
    const xs = Float64Array.from(points.map((p) => p[0]));
    const ys = Float64Array.from(points.map((p) => p[1]));
    const tree = new PointQuadtree();
    tree.build(xs, ys, xs.length);
    checkTree(tree, xs, ys);
    // Built again over other points, it holds only those.
    const fewer = xs.length > 1 ? xs.length - 1 : 1;
    tree.build(ys.subarray(0, fewer), xs.subarray(0, fewer), fewer);
    checkTree(tree, ys.subarray(0, fewer), xs.subarray(0, fewer));
  });
});
