// Local calendar dates as the back end writes them (YYYY-MM-DD), never the UTC date.

const pad = (n: number) => String(n).padStart(2, '0');

/** The local calendar date of `at`, "YYYY-MM-DD". */
export function localDateText(at: Date = new Date()): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

/** The local calendar date `days` days after `at` (negative: before), "YYYY-MM-DD". */
export function localDateOffset(days: number, at: Date = new Date()): string {
  // Calendar arithmetic on the date's own fields, so a daylight-saving change never skips a day.
  return localDateText(new Date(at.getFullYear(), at.getMonth(), at.getDate() + days));
}
