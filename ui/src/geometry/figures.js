// Figures: outlines drawn on a rotated box {cx, cy, w, h, rot} or between two
// ends {a, b, bend}. Each answers vector items ({el, ...numbers}) with an
// optional per-figure paint note, or null when the figure draws nothing.
import { arrowHead } from './heads.js';

/** Upper bound on the segments of a wavy line, whatever its length and width. */
export const WAVY_MAX_SEGMENTS = 10000;

/** Outline points of the "sketch" figure in the unit box. */
export const SKETCH_POINTS = Object.freeze([
  [0.5, 0.02], [0.82, 0.08], [0.98, 0.4], [0.94, 0.78], [0.66, 0.97],
  [0.3, 0.95], [0.04, 0.72], [0.03, 0.3], [0.2, 0.06], [0.42, 0],
]);

const mid = (p, q) => [(p[0] + q[0]) / 2, (p[1] + q[1]) / 2];

/** Closed smooth path through the sketch points mapped onto the box. */
export function sketchSegments({ cx, cy, w, h }) {
  const L = cx - w / 2;
  const T = cy - h / 2;
  const pts = SKETCH_POINTS.map(([px, py]) => [L + px * w, T + py * h]);
  const start = mid(pts[pts.length - 1], pts[0]);
  const segments = [['M', start[0], start[1]]];
  pts.forEach((p, i) => {
    const end = mid(p, pts[(i + 1) % pts.length]);
    segments.push(['Q', p[0], p[1], end[0], end[1]]);
  });
  segments.push(['Z']);
  return segments;
}

/**
 * Items of a box figure (unrotated; the caller rotates by `box.rot` about the
 * centre), or null for a variant not drawn on a box.
 */
export function boxFigureItems(variant, box) {
  const { cx, cy, w, h } = box;
  const L = cx - w / 2;
  const T = cy - h / 2;
  const small = Math.min(Math.abs(w), Math.abs(h));
  const rect = (extra) => ({ el: 'rect', x: Math.min(L, L + w), y: Math.min(T, T + h), width: Math.abs(w), height: Math.abs(h), ...extra });
  switch (variant) {
    case 'oval':
      return [{ el: 'ellipse', cx, cy, rx: Math.abs(w) / 2, ry: Math.abs(h) / 2 }];
    case 'circle':
      return [{ el: 'circle', cx, cy, r: small / 2 }];
    case 'box':
      return [rect({})];
    case 'rounded':
      return [rect({ rx: 0.18 * small })];
    case 'highlight':
      return [rect({})];
    case 'sketch':
      return [{ el: 'path', d: sketchSegments(box) }];
    default:
      return null;
  }
}

/** Frame of the line from a to b: length u, and the point at (s along, t across). */
function endsFrame(a, b) {
  const u = Math.hypot(b[0] - a[0], b[1] - a[1]);
  const dx = (b[0] - a[0]) / u;
  const dy = (b[1] - a[1]) / u;
  // normal n = (d.y, -d.x)
  const at = (s, t) => [a[0] + s * dx + t * dy, a[1] + s * dy - t * dx];
  return { u, at, n: [dy, -dx] };
}

/**
 * Points of a wavy line from a to b with line width lw: wavelength 6·lw,
 * amplitude 1.2·lw, max(2, ceil(8u / 6lw)) segments capped at
 * WAVY_MAX_SEGMENTS. Answers null for coinciding ends or a width that is not
 * a positive finite number.
 */
export function wavyPoints(a, b, lw) {
  if (!(Number.isFinite(lw) && lw > 0)) return null;
  const { u, at } = endsFrame(a, b);
  if (!(u > 0) || !Number.isFinite(u)) return null;
  const wanted = Math.ceil((8 * u) / (6 * lw));
  const n = Math.min(WAVY_MAX_SEGMENTS, Math.max(2, Number.isFinite(wanted) ? wanted : WAVY_MAX_SEGMENTS));
  const points = [];
  for (let k = 0; k <= n; k += 1) {
    const s = (k / n) * u;
    const p = at(s, 1.2 * lw * Math.sin((2 * Math.PI * s) / (6 * lw)));
    if (!Number.isFinite(p[0]) || !Number.isFinite(p[1])) return null;
    points.push(p);
  }
  return points;
}

/**
 * Outline of the filled block arrow from a to b with line width lw: shaft
 * width e = 3·lw, head length min(2e, 0.6u), head half-width 1.5e. Answers
 * null for coinciding ends.
 */
export function blockArrowOutline(a, b, lw) {
  const { u, at } = endsFrame(a, b);
  if (!(u > 0) || !Number.isFinite(u)) return null;
  const e = 3 * lw;
  const r = Math.min(2 * e, 0.6 * u);
  return [
    at(0, e / 2), at(u - r, e / 2), at(u - r, 1.5 * e), at(u, 0),
    at(u - r, -1.5 * e), at(u - r, -e / 2), at(0, -e / 2),
  ];
}

const line = (p, q) => ({ el: 'line', x1: p[0], y1: p[1], x2: q[0], y2: q[1] });
const head = (tip, ref, length) => ({ el: 'polyline', points: arrowHead(tip, ref, length) });

/**
 * Items of an ends figure with line width lw, or null when it draws nothing
 * (unknown variant, coinciding ends, or a wavy line without a usable width).
 */
export function endsFigureItems(variant, { a, b, bend }, lw) {
  const { u, at, n } = endsFrame(a, b);
  if (!(u > 0) || !Number.isFinite(u)) return null;
  const headLength = Math.min(0.3 * u, 8 * lw);
  switch (variant) {
    case 'line':
    case 'marker':
      return [line(a, b)];
    case 'double':
      return [line(at(0, 0.8 * lw), at(u, 0.8 * lw)), line(at(0, -0.8 * lw), at(u, -0.8 * lw))];
    case 'wavy': {
      const points = wavyPoints(a, b, lw);
      return points && [{ el: 'polyline', points }];
    }
    case 'straight':
      return [line(a, b), head(b, a, headLength)];
    case 'two_way':
      return [line(a, b), head(b, a, headLength), head(a, b, headLength)];
    case 'curved': {
      const m = mid(a, b);
      const c = [m[0] + bend * u * n[0], m[1] + bend * u * n[1]];
      return [{ el: 'path', d: [['M', a[0], a[1]], ['Q', c[0], c[1], b[0], b[1]]] }, head(b, c, headLength)];
    }
    case 'block':
      return [{ el: 'polygon', points: blockArrowOutline(a, b, lw) }];
    default:
      return null;
  }
}
