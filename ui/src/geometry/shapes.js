// Shapes drawn in a rectangle {x, y, w, h}: each answers a list of vector
// items ({el, ...numbers}) that the view turns into elements.
import { arrowHead } from './heads.js';

const SQRT3 = Math.sqrt(3);

/** Corners of the equilateral triangle centred in the rectangle: [apex, base right, base left]. */
export function triangleCorners({ x, y, w, h }) {
  const cx = x + w / 2;
  const cy = y + h / 2;
  const side = Math.min(w, (2 * h) / SQRT3);
  const half = (side * SQRT3) / 4;
  return [
    [cx, cy - half],
    [cx + side / 2, cy + half],
    [cx - side / 2, cy + half],
  ];
}

/** The inner box of half the width and height, centred in the rectangle. */
function innerBox({ x, y, w, h }) {
  return { L: x + w / 4, T: y + h / 4, W: w / 2, H: h / 2 };
}

const line = (a, b) => ({ el: 'line', x1: a[0], y1: a[1], x2: b[0], y2: b[1] });

/** Vector items of a shape kind in a rectangle, or null for a kind not drawn. */
export function shapeItems(kind, rect) {
  const { x, y, w, h } = rect;
  const cx = x + w / 2;
  const cy = y + h / 2;
  switch (kind) {
    case 'circle':
      return [{ el: 'ellipse', cx, cy, rx: Math.abs(w) / 2, ry: Math.abs(h) / 2 }];
    case 'rect':
      return [{ el: 'polygon', points: [[x, y], [x + w, y], [x + w, y + h], [x, y + h]] }];
    case 'triangle':
      return [{ el: 'polygon', points: triangleCorners(rect) }];
    case 'underline':
      return [line([cx - 0.4 * w, y + h], [cx + 0.4 * w, y + h])];
    case 'arrow': {
      const length = Math.hypot(cx - x, cy - y);
      return [line([x, y], [cx, cy]), { el: 'polyline', points: arrowHead([cx, cy], [x, y], 0.3 * length) }];
    }
    case 'check': {
      const { L, T, W, H } = innerBox(rect);
      return [{ el: 'polyline', points: [[L, T + 0.55 * H], [L + 0.38 * W, T + 0.9 * H], [L + W, T + 0.1 * H]] }];
    }
    case 'cross': {
      const { L, T, W, H } = innerBox(rect);
      return [line([L, T], [L + W, T + H]), line([L + W, T], [L, T + H])];
    }
    default:
      return null;
  }
}
