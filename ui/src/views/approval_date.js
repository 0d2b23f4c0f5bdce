// The approval date of a phone: whole Unix seconds as a calendar date in the
// medium date style of the interface language. `timeZone` is for tests; the
// page uses the machine's own. A value that is not a number gives no date.
export function approvalDate(seconds, lang, timeZone = undefined) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '';
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return '';
  return new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeZone }).format(date);
}
