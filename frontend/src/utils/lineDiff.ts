// Which lines two texts share and which differ, for showing a draft next to the stored note.

export interface DiffLine {
  kind: 'same' | 'removed' | 'added';
  text: string;
}

/** Beyond this many lines on both sides, the middle is compared as one changed block. */
const MAX_TABLE = 4_000_000;

/** The lines of `before` and `after` in order, each marked as shared, removed or added. */
export function lineDiff(before: string, after: string): DiffLine[] {
  const a = before.split('\n');
  const b = after.split('\n');
  // Shared first and last lines need no table.
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const head = a.slice(0, start).map((text): DiffLine => ({ kind: 'same', text }));
  const tail = a.slice(endA).map((text): DiffLine => ({ kind: 'same', text }));
  const midA = a.slice(start, endA);
  const midB = b.slice(start, endB);
  const removed = (text: string): DiffLine => ({ kind: 'removed', text });
  const added = (text: string): DiffLine => ({ kind: 'added', text });
  if ((midA.length + 1) * (midB.length + 1) > MAX_TABLE) return [...head, ...midA.map(removed), ...midB.map(added), ...tail];

  // Longest common subsequence, read back from the end.
  const n = midA.length;
  const m = midB.length;
  const w = m + 1;
  const table = new Uint32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--)
      table[i * w + j] = midA[i] === midB[j] ? table[(i + 1) * w + j + 1] + 1 : Math.max(table[(i + 1) * w + j], table[i * w + j + 1]);
  const mid: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (midA[i] === midB[j]) {
      mid.push({ kind: 'same', text: midA[i] });
      i++;
      j++;
    } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) mid.push(removed(midA[i++]));
    else mid.push(added(midB[j++]));
  }
  while (i < n) mid.push(removed(midA[i++]));
  while (j < m) mid.push(added(midB[j++]));
  return [...head, ...mid, ...tail];
}
