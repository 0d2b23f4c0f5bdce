// The smoothed path of a freehand stroke.

const mid = (p, q) => [(p[0] + q[0]) / 2, (p[1] + q[1]) / 2];

/**
 * Path segments of a stroke through `points` ([x, y] pairs), or null when
 * there are none. The path starts at the first point, bends through every
 * inner point as a quadratic control point ending midway to the next one,
 * and ends with a straight line to the last point. A single point gives a
 * zero-length line, which round caps draw as a dot of the line width.
 */
export function strokeSegments(points) {
  if (points.length === 0) return null;
  const first = points[0];
  const segments = [['M', first[0], first[1]]];
  for (let i = 1; i < points.length - 1; i += 1) {
    const p = points[i];
    const m = mid(p, points[i + 1]);
    segments.push(['Q', p[0], p[1], m[0], m[1]]);
  }
  const last = points.length > 1 ? points[points.length - 1] : first;
  segments.push(['L', last[0], last[1]]);
  return segments;
}
