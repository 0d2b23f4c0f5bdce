// The highlighted pointer: its mark for each shape and its fade.
import { isNum } from './numbers.js';
import { BLACK, POINTER_SHAPES, WHITE, colourOf, listed, sizeOf } from './tables.js';

/** The pointer fades out this long after the latest move (or after the start). */
export const POINTER_FADE_MS = 3000;
/** Every change of the pointer's opacity runs this long. */
export const POINTER_OPACITY_MS = 300;
/** Path of the arrow pointer in its 24 by 24 box. */
export const ARROW_PATH = 'M1 1 L1 19 L6 14 L10 23 L14 21 L10 12 L17 12 Z';
export const ARROW_BOX = 24;
export const RING_LINE = 4;
export const SPOTLIGHT_SHADE = 0.55;

/** Opacity of the pointer mark: 1 (0.6 for the highlighter) when visible, else 0. */
export function pointerOpacity(shape, visible) {
  if (!visible) return 0;
  return shape === 'highlighter' ? 0.6 : 1;
}

/**
 * The pointer mark for a pointer style {shape, color, size} at the position
 * {x, y} in a window of `width` by `height`, or null when nothing is drawn
 * (unknown shape, colour or size; position not finite).
 * Answers {shape, items, paint} for the circle shapes, where items are vector
 * items as in the ink, and for "arrow" {shape, box: {x, y, side}, path, paint}.
 */
export function pointerMark(style, pos, { width, height }) {
  const shape = listed(POINTER_SHAPES, style?.shape);
  if (shape === undefined || !isNum(pos?.x) || !isNum(pos?.y)) return null;
  const { x, y } = pos;
  if (shape === 'spotlight') {
    const radius = sizeOf('spotlight', style.size);
    if (radius === undefined) return null;
    // A ring of shade as wide as twice the larger window side around the clear disc.
    const spread = 2 * Math.max(isNum(width) ? width : 0, isNum(height) ? height : 0);
    return {
      shape,
      items: [{ el: 'circle', cx: x, cy: y, r: radius + spread / 2 }],
      paint: { stroke: BLACK, strokeWidth: spread, strokeOpacity: SPOTLIGHT_SHADE, fill: 'none' },
    };
  }
  const colour = colourOf(style.color);
  const side = sizeOf(shape, style.size);
  if (colour === undefined || side === undefined) return null;
  switch (shape) {
    case 'dot':
    case 'highlighter':
      return { shape, items: [{ el: 'circle', cx: x, cy: y, r: side / 2 }], paint: { stroke: 'none', strokeWidth: 0, fill: colour } };
    case 'ring':
      return {
        shape,
        items: [{ el: 'circle', cx: x, cy: y, r: (side - RING_LINE) / 2 }],
        paint: { stroke: colour, strokeWidth: RING_LINE, fill: 'none' },
      };
    default: // arrow
      return {
        shape,
        box: { x, y, side },
        path: ARROW_PATH,
        paint: { stroke: WHITE, strokeWidth: 1.2, fill: colour },
      };
  }
}
