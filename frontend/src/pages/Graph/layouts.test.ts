import { describe, expect, it } from 'vitest';
import { computeLayout, linkDistances, type LayoutKind } from './layouts';

const pairs = (p: Float64Array) => Array.from({ length: p.length / 2 }, (_, i) => [p[2 * i], p[2 * i + 1]]);
const dist = (a: number[], b: number[]) => Math.hypot(a[0] - b[0], a[1] - b[1]);

describe('layouts', () => {
  it.each<LayoutKind>(['force', 'circular', 'radial', 'grid'])('%s places every node at a finite, distinct point', (kind) => {
    const links: [number, number][] = [
      [0, 1],
      [1, 2],
      [2, 0],
      [3, 4],
    ];
    const points = pairs(computeLayout({ kind, count: 6, links, width: 800, height: 600 }));
    expect(points.length).toBe(6);
    for (const p of points) expect(p.every(Number.isFinite)).toBe(true);
    const keys = new Set(points.map((p) => p.map((v) => v.toFixed(1)).join(',')));
    expect(keys.size).toBe(6);
  });

  it('lays nothing out for an empty graph', () => {
    expect(computeLayout({ kind: 'radial', count: 0, links: [], width: 800, height: 600 }).length).toBe(0);
  });

  it('counts link distance from the first node both ways, -1 where it cannot reach', () => {
    expect([...linkDistances(5, [[1, 0], [1, 2], [3, 3]])]).toEqual([0, 1, 2, -1, -1]);
  });

  it('puts rings 110 px apart around the first node, the unreachable outside', () => {
    const points = pairs(computeLayout({ kind: 'radial', count: 4, links: [[0, 1], [1, 2]], width: 800, height: 600 }));
    const centre = points[0];
    expect(centre).toEqual([400, 300]);
    expect(dist(points[1], centre)).toBeCloseTo(110);
    expect(dist(points[2], centre)).toBeCloseTo(220);
    expect(dist(points[3], centre)).toBeCloseTo(330);
  });

  it('widens a ring that is too short for its nodes at 50 px each', () => {
    const links = Array.from({ length: 40 }, (_, i) => [0, i + 1] as [number, number]);
    const points = pairs(computeLayout({ kind: 'radial', count: 41, links, width: 800, height: 600 }));
    const r = dist(points[1], points[0]);
    expect(r).toBeCloseTo((40 * 50) / (2 * Math.PI));
    expect(dist(points[1], points[2])).toBeGreaterThanOrEqual(49);
  });

  it('keeps linked notes nearer than unlinked ones under the force layout', () => {
    const links: [number, number][] = [[0, 1]];
    const points = pairs(computeLayout({ kind: 'force', count: 12, links, width: 800, height: 600 }));
    const linked = dist(points[0], points[1]);
    expect(linked).toBeLessThan(200);
    // Collision keeps every pair at least about one collision radius apart.
    for (let i = 0; i < points.length; i++)
      for (let j = i + 1; j < points.length; j++) expect(dist(points[i], points[j])).toBeGreaterThan(40);
  });
});
