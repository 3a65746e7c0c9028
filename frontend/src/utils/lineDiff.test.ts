import { describe, expect, it } from 'vitest';
import { lineDiff } from './lineDiff';

const show = (before: string, after: string) =>
  lineDiff(before, after).map((l) => ({ same: ' ', removed: '-', added: '+' })[l.kind] + l.text);

describe('lineDiff', () => {
  it.each([
    ['equal texts', 'a\nb', 'a\nb', [' a', ' b']],
    ['a line added in the middle', 'a\nc', 'a\nb\nc', [' a', '+b', ' c']],
    ['a line changed', 'a\nb\nc', 'a\nB\nc', [' a', '-b', '+B', ' c']],
    ['everything new', '', 'x', ['-', '+x']],
    ['a moved line', 'a\nb\nc', 'b\nc\na', ['-a', ' b', ' c', '+a']],
  ])('%s', (_, before, after, want) => {
    expect(show(before, after)).toEqual(want);
  });

  it('keeps every line of both sides once', () => {
    const before = Array.from({ length: 300 }, (_, i) => `line ${i % 7}`).join('\n');
    const after = Array.from({ length: 280 }, (_, i) => `line ${i % 5}`).join('\n');
    const diff = lineDiff(before, after);
    expect(diff.filter((l) => l.kind !== 'added').map((l) => l.text).join('\n')).toBe(before);
    expect(diff.filter((l) => l.kind !== 'removed').map((l) => l.text).join('\n')).toBe(after);
  });
});
