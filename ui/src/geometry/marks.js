// One ink mark ("stroke", "shape" or "figure") to what the view draws: the
// marking names, the paint and the vector items. Marks with a number that is
// missing, null or not finite, an unknown colour, or a type, kind or variant
// not drawn answer null and are skipped.
import { allNums, isNum, isPair } from './numbers.js';
import { BOX_VARIANTS, ENDS_VARIANTS, FIGURE_KEYS, SHAPE_KINDS, colourOf, listed } from './tables.js';
import { strokeSegments } from './stroke.js';
import { shapeItems } from './shapes.js';
import { boxFigureItems, endsFigureItems } from './figures.js';

/**
 * Paint of a drawing: `stroke` and `fill` are colours or 'none', `strokeWidth`
 * a number, `opacity` (whole drawing) and `fillOpacity` numbers or undefined.
 * Lines always have round caps and joins.
 */
const lined = (colour, width, extra = {}) => ({ stroke: colour, strokeWidth: width, fill: 'none', ...extra });
const filled = (colour, extra = {}) => ({ stroke: 'none', strokeWidth: 0, fill: colour, ...extra });

function strokeDrawing(mark, colour) {
  const { points, width } = mark;
  if (!isNum(width) || !Array.isArray(points) || !points.every(isPair)) return null;
  const d = strokeSegments(points);
  if (d === null) return null;
  return { mark: 'stroke', paint: lined(colour, width), items: [{ el: 'path', d }] };
}

function shapeDrawing(mark, colour) {
  const kind = listed(SHAPE_KINDS, mark.kind);
  if (kind === undefined || !isNum(mark.width) || !allNums(mark.rect, ['x', 'y', 'w', 'h'])) return null;
  const { x, y, w, h } = mark.rect;
  return { mark: kind, paint: lined(colour, mark.width), items: shapeItems(kind, { x, y, w, h }) };
}

function figureDrawing(mark, colour) {
  const { width: lw, geom } = mark;
  if (!isNum(lw) || geom === null || typeof geom !== 'object') return null;
  const key = listed(FIGURE_KEYS, mark.key);
  const boxVariant = listed(BOX_VARIANTS, mark.variant);
  if (boxVariant !== undefined) {
    const { box } = geom;
    if (!allNums(box, ['cx', 'cy', 'w', 'h', 'rot'])) return null;
    const { cx, cy, w, h, rot } = box;
    const paint = boxVariant === 'highlight' ? filled(colour, { fillOpacity: 0.35 }) : lined(colour, lw);
    return {
      mark: 'figure', key, variant: boxVariant, paint,
      rotate: { angle: rot, cx, cy },
      items: boxFigureItems(boxVariant, { cx, cy, w, h }),
    };
  }
  const endsVariant = listed(ENDS_VARIANTS, mark.variant);
  if (endsVariant === undefined) return null;
  const { ends } = geom;
  if (ends === null || typeof ends !== 'object' || !isPair(ends.a) || !isPair(ends.b)) return null;
  if (endsVariant === 'curved' && !isNum(ends.bend)) return null;
  const items = endsFigureItems(endsVariant, { a: [ends.a[0], ends.a[1]], b: [ends.b[0], ends.b[1]], bend: ends.bend }, lw);
  if (items === null) return null;
  let paint;
  if (endsVariant === 'block') paint = filled(colour);
  else if (endsVariant === 'marker') paint = lined(colour, 4 * lw, { opacity: 0.45 });
  else paint = lined(colour, lw);
  return { mark: 'figure', key, variant: endsVariant, paint, items };
}

/**
 * What to draw for one mark: {mark, key?, variant?, paint, rotate?, items},
 * where `mark` is the marking name ("stroke", the shape kind or "figure") and
 * `rotate` {angle, cx, cy} turns the items; or null when it draws nothing.
 */
export function markDrawing(mark) {
  if (mark === null || typeof mark !== 'object') return null;
  const colour = colourOf(mark.color);
  if (colour === undefined) return null;
  switch (mark.type) {
    case 'stroke':
      return strokeDrawing(mark, colour);
    case 'shape':
      return shapeDrawing(mark, colour);
    case 'figure':
      return figureDrawing(mark, colour);
    default:
      return null;
  }
}
