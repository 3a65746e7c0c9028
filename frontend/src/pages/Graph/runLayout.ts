// Runs a layout in a worker of its own, so that a large graph never stalls the page; where
// workers are missing (tests) it runs in place.
import { computeLayout, type LayoutInput, type Positions } from './layouts';

let nextId = 1;

export interface LayoutRun {
  positions: Promise<Positions>;
  /** Stops the worker; the promise then never settles. */
  cancel(): void;
}

export function runLayout(input: LayoutInput): LayoutRun {
  if (typeof Worker === 'undefined') return { positions: Promise.resolve(computeLayout(input)), cancel: () => {} };
  const worker = new Worker(new URL('./layout.worker.ts', import.meta.url), { type: 'module' });
  const id = nextId++;
  const positions = new Promise<Positions>((resolve, reject) => {
    worker.onmessage = (e: MessageEvent<{ id: number; positions: Positions }>) => {
      if (e.data.id !== id) return;
      worker.terminate();
      resolve(e.data.positions);
    };
    // A worker that cannot start (a host that refuses worker scripts) lays out in place instead.
    worker.onerror = () => {
      worker.terminate();
      try {
        resolve(computeLayout(input));
      } catch (e) {
        reject(e);
      }
    };
  });
  worker.postMessage({ id, input });
  return { positions, cancel: () => worker.terminate() };
}
