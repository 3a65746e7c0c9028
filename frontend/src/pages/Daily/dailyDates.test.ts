import { describe, expect, it } from 'vitest';
import { shiftDay, shownDate, todayText } from './dailyDates';

describe('daily dates', () => {
  it.each([
    ['2024-03-01', -1, '2024-02-29'],
    ['2023-03-01', -1, '2023-02-28'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2025-01-01', -1, '2024-12-31'],
    ['2024-05-09', 1, '2024-05-10'],
  ])('%s moved by %i day is %s', (from, days, to) => {
    expect(shiftDay(from, days)).toBe(to);
  });

  it('today is the local calendar date, also just after midnight', () => {
    expect(todayText(new Date(2024, 0, 5, 0, 30))).toBe('2024-01-05');
    expect(todayText(new Date(2024, 11, 31, 23, 59))).toBe('2024-12-31');
  });

  // 00:30 local time lies on the previous day in UTC east of Greenwich, on the same day west of it.
  it.each([
    ['Asia/Shanghai', '2024-01-04T16:30:00Z', '2024-01-05'],
    ['America/Los_Angeles', '2024-01-05T08:30:00Z', '2024-01-05'],
  ])('at 00:30 in %s today is the local date', (zone, instant, today) => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      expect(todayText(new Date(instant))).toBe(today);
    } finally {
      process.env.TZ = saved;
    }
  });

  it.each([
    ['2024-05-09', '2024年5月9日'],
    ['2024-12-31', '2024年12月31日'],
  ])('%s shows as %s', (date, shown) => {
    expect(shownDate(date)).toBe(shown);
  });
});
