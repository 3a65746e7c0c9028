// Lays the graph out away from the page's thread.
import { computeLayout, type LayoutInput } from './layouts';

self.onmessage = (event: MessageEvent<{ id: number; input: LayoutInput }>) => {
  const { id, input } = event.data;
  const positions = computeLayout(input);
  (self as unknown as Worker).postMessage({ id, positions }, [positions.buffer]);
};
