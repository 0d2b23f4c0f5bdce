// Number checks and the text forms of numbers used in vector attributes.
// Every attribute the overlay writes is built here from checked numbers, so
// no text that arrived in an event can reach an attribute.

/** True for a number that is neither NaN nor infinite (null and strings are not numbers). */
export function isNum(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

/** True for an [x, y] pair of finite numbers. */
export function isPair(value) {
  return Array.isArray(value) && value.length >= 2 && isNum(value[0]) && isNum(value[1]);
}

/** Every named member of the record is a finite number. */
export function allNums(record, names) {
  if (record === null || typeof record !== 'object') return false;
  return names.every((name) => isNum(record[name]));
}

/** A number in attribute form: at most three decimals, no negative zero. */
export function fmt(n) {
  const r = Math.round(n * 1000) / 1000;
  return String(r === 0 ? 0 : r);
}

/**
 * Path segments to the text of an SVG `d` attribute. A segment is an array
 * whose first element is the command letter ('M', 'L', 'Q', 'Z') followed by
 * its numbers.
 */
export function pathData(segments) {
  return segments.map(([op, ...nums]) => (nums.length ? `${op}${nums.map(fmt).join(' ')}` : op)).join(' ');
}

/** A list of [x, y] points to the text of an SVG `points` attribute. */
export function pointsData(points) {
  return points.map(([x, y]) => `${fmt(x)},${fmt(y)}`).join(' ');
}
