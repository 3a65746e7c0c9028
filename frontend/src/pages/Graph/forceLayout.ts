// The force-directed layout on flat arrays. The physics are the usual velocity-Verlet simulation
// (links pulling to their distance, many-body repulsion by Barnes-Hut, collision, a pull towards
// the centre, alpha cooling over 300 ticks), with the two quadtrees of each tick kept in typed
// arrays and walked with a stack: at a thousand notes, building object trees and visiting them
// through callbacks was nine tenths of the page's layout time.

export interface ForceSettings {
  linkDistance: number;
  linkStrength: number;
  /** Negative: repulsion between every two nodes. */
  charge: number;
  collideRadius: number;
  collideStrength: number;
  /** Pull towards (centreX, centreY), per axis. */
  centreStrength: number;
  centreX: number;
  centreY: number;
  /** Barnes-Hut opening criterion: a cell this many times its width away counts as one body. */
  theta?: number;
}

const ALPHA_MIN = 0.001;
const ALPHA_DECAY = 1 - Math.pow(ALPHA_MIN, 1 / 300);
/** Share of its velocity a node keeps from one tick to the next. */
const VELOCITY_KEPT = 0.6;
const INITIAL_RADIUS = 10;
const INITIAL_ANGLE = Math.PI * (3 - Math.sqrt(5));
/** Deeper than this, points share a leaf instead of splitting it further. */
const MAX_DEPTH = 40;
const NONE = -1;

/** A fixed-seed generator, so that a layout comes out the same every time. */
function lcg() {
  let s = 1;
  return () => (s = (1664525 * s + 1013904223) % 4294967296) / 4294967296;
}

/**
 * A region quadtree over points, rebuilt in place. Cells live in parallel arrays; a child is
 * always made after its parent, so walking the cells backwards visits children first.
 */
export class PointQuadtree {
  cells = 0;
  /** Four per cell, 0 where the quadrant is empty (the root is never anyone's child). */
  child = new Int32Array(0);
  /** A leaf's first point, NONE for an inner cell. */
  first = new Int32Array(0);
  x0 = new Float64Array(0);
  y0 = new Float64Array(0);
  size = new Float64Array(0);
  /** Per point: the next point of the same leaf, NONE at the end. */
  next = new Int32Array(0);

  build(xs: Float64Array, ys: Float64Array, n: number): void {
    this.cells = 0;
    if (this.next.length < n) this.next = new Int32Array(n);
    if (n === 0) return;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      const x = xs[i];
      const y = ys[i];
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    // A little wider than the points, so that the largest falls inside the upper half.
    const size = Math.max(maxX - minX, maxY - minY) * (1 + 1e-9) || 1;
    this.reserve(Math.max(16, 2 * n));
    const root = this.cell(minX, minY, size);
    this.first[root] = 0;
    this.next[0] = NONE;
    for (let p = 1; p < n; p++) this.insert(p, xs, ys);
  }

  private reserve(cells: number): void {
    if (this.first.length >= cells) return;
    const grow = <T extends Int32Array | Float64Array>(old: T, make: (n: number) => T, per: number): T => {
      const fresh = make(cells * per);
      fresh.set(old.subarray(0, this.cells * per));
      return fresh;
    };
    this.child = grow(this.child, (n) => new Int32Array(n), 4);
    this.first = grow(this.first, (n) => new Int32Array(n), 1);
    this.x0 = grow(this.x0, (n) => new Float64Array(n), 1);
    this.y0 = grow(this.y0, (n) => new Float64Array(n), 1);
    this.size = grow(this.size, (n) => new Float64Array(n), 1);
  }

  private cell(x0: number, y0: number, size: number): number {
    if (this.cells === this.first.length) this.reserve(2 * this.cells);
    const c = this.cells++;
    this.child.fill(0, 4 * c, 4 * c + 4);
    this.first[c] = NONE;
    this.x0[c] = x0;
    this.y0[c] = y0;
    this.size[c] = size;
    return c;
  }

  private quadrant(c: number, x: number, y: number): number {
    const half = this.size[c] / 2;
    return (x >= this.x0[c] + half ? 1 : 0) | (y >= this.y0[c] + half ? 2 : 0);
  }

  private childCell(c: number, k: number): number {
    const half = this.size[c] / 2;
    const made = this.cell(this.x0[c] + (k & 1) * half, this.y0[c] + (k >> 1) * half, half);
    this.child[4 * c + k] = made;
    return made;
  }

  private insert(p: number, xs: Float64Array, ys: Float64Array): void {
    let c = 0;
    for (let depth = 0; ; depth++) {
      const q = this.first[c];
      if (q !== NONE) {
        if ((xs[q] === xs[p] && ys[q] === ys[p]) || depth >= MAX_DEPTH) {
          this.next[p] = q;
          this.first[c] = p;
          return;
        }
        // Split the leaf: its points move down into one child, and p goes on from here.
        // (childCell may grow the arrays, so the cell is made before `first` is read.)
        this.first[c] = NONE;
        const moved = this.childCell(c, this.quadrant(c, xs[q], ys[q]));
        this.first[moved] = q;
      }
      const k = this.quadrant(c, xs[p], ys[p]);
      const below = this.child[4 * c + k];
      if (below === 0) {
        const leaf = this.childCell(c, k);
        this.first[leaf] = p;
        this.next[p] = NONE;
        return;
      }
      c = below;
    }
  }
}

export interface ForceRun {
  x: Float64Array;
  y: Float64Array;
  ticks: number;
}

/**
 * Lays out `count` nodes joined by `links` (pairs of node indexes) until the simulation has
 * cooled or `budgetMs` has passed. Positions start on a spiral around the origin.
 */
export function forceLayout(count: number, links: [number, number][], s: ForceSettings, budgetMs = Infinity, maxTicks = Infinity): ForceRun {
  const x = new Float64Array(count);
  const y = new Float64Array(count);
  const vx = new Float64Array(count);
  const vy = new Float64Array(count);
  for (let i = 0; i < count; i++) {
    const radius = INITIAL_RADIUS * Math.sqrt(0.5 + i);
    const angle = i * INITIAL_ANGLE;
    x[i] = radius * Math.cos(angle);
    y[i] = radius * Math.sin(angle);
  }
  const random = lcg();
  const jiggle = () => (random() - 0.5) * 1e-6;

  // Links: each end moves by the share of the other end's degree, as a heavier node moves less.
  const m = links.length;
  const source = new Int32Array(m);
  const target = new Int32Array(m);
  const degree = new Int32Array(count);
  for (let l = 0; l < m; l++) {
    source[l] = links[l][0];
    target[l] = links[l][1];
    degree[source[l]]++;
    degree[target[l]]++;
  }
  const bias = new Float64Array(m);
  for (let l = 0; l < m; l++) bias[l] = degree[source[l]] / (degree[source[l]] + degree[target[l]]);

  const tree = new PointQuadtree();
  const theta2 = (s.theta ?? 0.9) ** 2;
  let value = new Float64Array(0);
  let cx = new Float64Array(0);
  let cy = new Float64Array(0);
  const px = new Float64Array(count);
  const py = new Float64Array(count);
  const stack = new Int32Array(4 * MAX_DEPTH + 8);

  const linkForce = (alpha: number) => {
    for (let l = 0; l < m; l++) {
      const a = source[l];
      const b = target[l];
      let dx = x[b] + vx[b] - x[a] - vx[a] || jiggle();
      let dy = y[b] + vy[b] - y[a] - vy[a] || jiggle();
      let d = Math.sqrt(dx * dx + dy * dy);
      d = ((d - s.linkDistance) / d) * alpha * s.linkStrength;
      dx *= d;
      dy *= d;
      const k = bias[l];
      vx[b] -= dx * k;
      vy[b] -= dy * k;
      vx[a] += dx * (1 - k);
      vy[a] += dy * (1 - k);
    }
  };

  const chargeForce = (alpha: number) => {
    tree.build(x, y, count);
    const cells = tree.cells;
    const { child, first, next, size } = tree;
    if (value.length < cells) {
      value = new Float64Array(tree.first.length);
      cx = new Float64Array(tree.first.length);
      cy = new Float64Array(tree.first.length);
    }
    // Each cell's total charge at its charges' centre; children come after their parent.
    for (let c = cells - 1; c >= 0; c--) {
      const p = first[c];
      if (p !== NONE) {
        let n = 0;
        for (let q = p; q !== NONE; q = next[q]) n++;
        value[c] = s.charge * n;
        cx[c] = x[p];
        cy[c] = y[p];
        continue;
      }
      let total = 0;
      let weight = 0;
      let sx = 0;
      let sy = 0;
      for (let k = 0; k < 4; k++) {
        const ch = child[4 * c + k];
        if (ch === 0) continue;
        const w = Math.abs(value[ch]);
        if (w === 0) continue;
        total += value[ch];
        weight += w;
        sx += w * cx[ch];
        sy += w * cy[ch];
      }
      value[c] = total;
      cx[c] = weight ? sx / weight : 0;
      cy[c] = weight ? sy / weight : 0;
    }
    for (let i = 0; i < count; i++) {
      let ax = 0;
      let ay = 0;
      let top = 0;
      stack[top++] = 0;
      while (top > 0) {
        const c = stack[--top];
        const v = value[c];
        if (!v) continue;
        let dx = cx[c] - x[i];
        let dy = cy[c] - y[i];
        const w = size[c];
        let l = dx * dx + dy * dy;
        if ((w * w) / theta2 < l) {
          // Far enough to count as one body.
          if (dx === 0) (dx = jiggle()), (l += dx * dx);
          if (dy === 0) (dy = jiggle()), (l += dy * dy);
          if (l < 1) l = Math.sqrt(l);
          ax += (dx * v * alpha) / l;
          ay += (dy * v * alpha) / l;
          continue;
        }
        const p = first[c];
        if (p === NONE) {
          for (let k = 0; k < 4; k++) {
            const ch = child[4 * c + k];
            if (ch !== 0) stack[top++] = ch;
          }
          continue;
        }
        if (p !== i || next[p] !== NONE) {
          if (dx === 0) (dx = jiggle()), (l += dx * dx);
          if (dy === 0) (dy = jiggle()), (l += dy * dy);
          if (l < 1) l = Math.sqrt(l);
        }
        for (let q = p; q !== NONE; q = next[q]) {
          if (q === i) continue;
          const f = (s.charge * alpha) / l;
          ax += dx * f;
          ay += dy * f;
        }
      }
      vx[i] += ax;
      vy[i] += ay;
    }
  };

  // Every node has the same radius, so two overlap when nearer than twice it, and each gives way
  // by half of the overlap.
  const collideForce = () => {
    const reach = 2 * s.collideRadius;
    const reach2 = reach * reach;
    for (let i = 0; i < count; i++) {
      px[i] = x[i] + vx[i];
      py[i] = y[i] + vy[i];
    }
    tree.build(px, py, count);
    const { child, first, next, x0, y0, size } = tree;
    for (let i = 0; i < count; i++) {
      // Where the node is headed now, after the pushes of the nodes before it.
      const xi = x[i] + vx[i];
      const yi = y[i] + vy[i];
      let top = 0;
      stack[top++] = 0;
      while (top > 0) {
        const c = stack[--top];
        const p = first[c];
        if (p !== NONE) {
          for (let q = p; q !== NONE; q = next[q]) {
            if (q <= i) continue;
            let dx = xi - x[q] - vx[q];
            let dy = yi - y[q] - vy[q];
            let l = dx * dx + dy * dy;
            if (l >= reach2) continue;
            if (dx === 0) (dx = jiggle()), (l += dx * dx);
            if (dy === 0) (dy = jiggle()), (l += dy * dy);
            l = Math.sqrt(l);
            const k = ((reach - l) / l) * s.collideStrength * 0.5;
            dx *= k;
            dy *= k;
            vx[i] += dx;
            vy[i] += dy;
            vx[q] -= dx;
            vy[q] -= dy;
          }
          continue;
        }
        for (let k = 3; k >= 0; k--) {
          const ch = child[4 * c + k];
          if (ch === 0) continue;
          const w = size[ch];
          if (x0[ch] > xi + reach || x0[ch] + w < xi - reach || y0[ch] > yi + reach || y0[ch] + w < yi - reach) continue;
          stack[top++] = ch;
        }
      }
    }
  };

  const centreForce = (alpha: number) => {
    const k = s.centreStrength * alpha;
    for (let i = 0; i < count; i++) {
      vx[i] += (s.centreX - x[i]) * k;
      vy[i] += (s.centreY - y[i]) * k;
    }
  };

  const deadline = performance.now() + budgetMs;
  let alpha = 1;
  let ticks = 0;
  while (alpha > ALPHA_MIN && ticks < maxTicks && performance.now() < deadline) {
    alpha += (0 - alpha) * ALPHA_DECAY;
    linkForce(alpha);
    chargeForce(alpha);
    collideForce();
    centreForce(alpha);
    for (let i = 0; i < count; i++) {
      x[i] += vx[i] *= VELOCITY_KEPT;
      y[i] += vy[i] *= VELOCITY_KEPT;
    }
    ticks++;
  }
  return { x, y, ticks };
}
