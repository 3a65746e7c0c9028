import { describe, expect, it } from 'vitest';
import dayjs from 'dayjs';
import {
  allDayTimeOf,
  calendarDaysBetween,
  comingSaturday,
  draggedId,
  dueBadge,
  dueText,
  folderLabel,
  formatReminderMoment,
  groupOf,
  monthGrid,
  movedDue,
  reminderMoment,
} from './taskDates';

const TODAY = '2025-03-12';

describe('list grouping and due badges', () => {
  it.each([
    { task: { status: 1, due_date: '2025-03-01' }, group: 'done' },
    { task: { status: 0, due_date: null }, group: 'none' },
    { task: { status: 0, due_date: '2025-03-11' }, group: 'overdue' },
    { task: { status: 0, due_date: '2025-03-12 09:30:00' }, group: 'today' },
    { task: { status: 0, due_date: '2025-03-13' }, group: 'upcoming' },
  ])('$task.due_date ($task.status) goes to $group', ({ task, group }) => {
    expect(groupOf(task, TODAY)).toBe(group);
  });

  it.each([
    { due: '2025-03-11', text: '逾期 1 天', overdue: true },
    { due: '2025-03-02 18:00:00', text: '逾期 10 天 18:00', overdue: true },
    { due: '2025-03-12 09:30:00', text: '今天 09:30', overdue: false },
    { due: '2025-03-13', text: '明天', overdue: false },
    { due: '2025-03-15', text: '2025-03-15（3 天后）', overdue: false },
    { due: '2025-04-01 07:05:00', text: '2025-04-01（20 天后） 07:05', overdue: false },
  ])('badge of $due', ({ due, text, overdue }) => {
    expect(dueBadge(due, TODAY)).toEqual({ text, overdue });
  });

  it('counts calendar days across a change of the clock', () => {
    // Whichever zone the tests run in, a day is a day.
    expect(calendarDaysBetween('2025-03-29', '2025-03-31')).toBe(2);
    expect(calendarDaysBetween('2025-10-27', '2025-10-25')).toBe(-2);
  });
});

describe('the month grid', () => {
  it.each([
    // June 2025 begins on a Sunday: six days of May come first.
    { month: '2025-06-01', first: '2025-05-26', last: '2025-07-06' },
    // September 2025 begins on a Monday.
    { month: '2025-09-01', first: '2025-09-01', last: '2025-10-12' },
    { month: '2024-02-01', first: '2024-01-29', last: '2024-03-10' },
  ])('$month starts on the Monday $first', ({ month, first, last }) => {
    const days = monthGrid(dayjs(month));
    expect(days).toHaveLength(42);
    expect(days[0]).toBe(first);
    expect(dayjs(days[0]).day()).toBe(1);
    expect(days[41]).toBe(last);
  });
});

describe('dropping on a day', () => {
  it.each([
    { due: '2025-03-12 14:30:00', day: '2025-03-20', moved: '2025-03-20 14:30:00' },
    { due: '2025-03-12', day: '2025-03-20', moved: '2025-03-20' },
    { due: null, day: '2025-03-20', moved: '2025-03-20' },
    { due: '2025-03-20 08:00:00', day: '2025-03-20', moved: null },
    { due: '2025-03-20', day: '2025-03-20', moved: null },
  ])('$due onto $day', ({ due, day, moved }) => {
    expect(movedDue(due, day)).toBe(moved);
  });

  it.each([
    ['12', 12],
    ['0', null],
    ['', null],
    ['abc', null],
    ['  ', null],
  ])('drag data %j reads as %j', (text, id) => {
    expect(draggedId(text)).toBe(id);
  });
});

describe('the editor’s dates', () => {
  it.each([
    // Sunday to Friday: the coming Saturday; on Saturday itself, that day.
    { now: '2025-03-09 10:00:00', saturday: '2025-03-15' },
    { now: '2025-03-12 23:59:00', saturday: '2025-03-15' },
    { now: '2025-03-15 08:00:00', saturday: '2025-03-15' },
  ])('本周末 from $now', ({ now, saturday }) => {
    expect(dueText(comingSaturday(dayjs(now)), false)).toBe(`${saturday} 00:00:00`);
  });

  it.each([
    { value: '08:30', time: '08:30' },
    { value: '21:05:00', time: '21:05' },
    { value: '8:30', time: '09:00' },
    { value: '', time: '09:00' },
    { value: undefined, time: '09:00' },
  ])('all-day reminder time from $value', ({ value, time }) => {
    expect(allDayTimeOf(value)).toBe(time);
  });

  const now = dayjs('2025-03-12 08:00:00');
  it.each([
    // All day tomorrow, a day before, at 08:30: today.
    { due: '2025-03-13', allDay: true, offset: 1440, text: '今天 08:30', past: false },
    { due: '2025-03-13 16:45:30', allDay: false, offset: 15, text: '明天 16:30', past: false },
    { due: '2025-03-12 07:00:00', allDay: false, offset: 0, text: '今天 07:00', past: true },
    { due: '2025-03-12', allDay: true, offset: 1440, text: '昨天 08:30', past: true },
    { due: '2025-03-21 12:00:00', allDay: false, offset: 10080, text: '2025-03-14 12:00', past: false },
  ])('reminder of $due, $offset minutes before', ({ due, allDay, offset, text, past }) => {
    const moment = reminderMoment(dayjs(due), allDay, '08:30', offset);
    expect(formatReminderMoment(moment, now)).toBe(text);
    expect(moment.isBefore(now)).toBe(past);
  });

  it.each([
    ['/home/u/Projects/lorewell/', 'lorewell'],
    ['C:\\Users\\u\\文档', '文档'],
    ['/', '/'],
  ])('a folder link for %s is labelled %s', (path, label) => {
    expect(folderLabel(path)).toBe(label);
  });
});
