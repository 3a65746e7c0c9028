// Local calendar dates as "YYYY-MM-DD", the form of the back end's daily dates.

const pad = (n: number) => String(n).padStart(2, '0');

export function dateText(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The local calendar date at `now`. */
export const todayText = (now: Date = new Date()) => dateText(now);

function parse(date: string): Date {
  const [y, m, d] = date.split('-').map(Number);
  return new Date(y, m - 1, d);
}

/** The local calendar day `days` away from `date`, across month and year ends. */
export function shiftDay(date: string, days: number): string {
  const d = parse(date);
  d.setDate(d.getDate() + days);
  return dateText(d);
}

/** "2024年5月9日": month and day without leading zeros. */
export function shownDate(date: string): string {
  const [y, m, d] = date.split('-').map(Number);
  return `${y}年${m}月${d}日`;
}
