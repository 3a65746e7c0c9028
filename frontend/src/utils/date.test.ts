import { describe, expect, it } from 'vitest';
import { localDateOffset, localDateText } from './date';

describe('local dates', () => {
  it.each([
    [new Date(2024, 0, 5, 0, 30), 0, '2024-01-05'],
    [new Date(2024, 0, 5, 23, 59), 0, '2024-01-05'],
    [new Date(2024, 0, 1, 8), -1, '2023-12-31'],
    [new Date(2024, 1, 28, 12), 1, '2024-02-29'],
    [new Date(2024, 11, 31, 12), 1, '2025-01-01'],
  ])('%s moved by %i days is %s', (at, days, expected) => {
    expect(localDateOffset(days, at)).toBe(expected);
  });

  it('takes the fields of the local clock, not of UTC', () => {
    const saved = process.env.TZ;
    process.env.TZ = 'Asia/Shanghai';
    try {
      // 00:05 in Shanghai, while the UTC date is still the day before.
      const justAfterMidnight = new Date(Date.UTC(2024, 4, 8, 16, 5));
      expect(localDateText(justAfterMidnight)).toBe('2024-05-09');
      expect(localDateOffset(-1, justAfterMidnight)).toBe('2024-05-08');
    } finally {
      process.env.TZ = saved;
    }
  });
});
