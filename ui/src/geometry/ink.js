// The overlay's ink: merging "layer-ink" payloads and the ink window circle.
import { allNums } from './numbers.js';
import { colourOf } from './tables.js';

/** Ink before any payload: no marks, no ink window. */
export const NO_INK = Object.freeze({ marks: Object.freeze([]), window: null });

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * Merges one "layer-ink" payload into the current ink and answers the new
 * ink {marks, window}; the current ink is not changed.
 * - marks: the payload's list when it has one (an empty list included),
 *   else the marks held so far;
 * - open {index, points}: when the mark at `index` is a stroke, its points
 *   become `points`; any other index changes nothing;
 * - window: the payload's, or none.
 */
export function mergeInk(current, payload) {
  const p = isRecord(payload) ? payload : {};
  let marks = Array.isArray(p.marks) ? p.marks : (current?.marks ?? NO_INK.marks);
  const { open } = p;
  if (isRecord(open) && Number.isInteger(open.index) && open.index >= 0 && open.index < marks.length
      && Array.isArray(open.points)) {
    const target = marks[open.index];
    if (isRecord(target) && target.type === 'stroke') {
      marks = marks.slice();
      marks[open.index] = { ...target, points: open.points };
    }
  }
  return { marks, window: isRecord(p.window) ? p.window : null };
}

/** True when the ink has a window or at least one mark. */
export function hasInk(ink) {
  return ink.window !== null || ink.marks.length > 0;
}

/** Dash pattern and look of the ink window's line. */
export const INK_WINDOW_LINE = Object.freeze({ width: 2, dash: Object.freeze([8, 6]), opacity: 0.6 });

/**
 * The ink window's circle {cx, cy, r, colour} in the pointer style's colour,
 * or null when the window's numbers or the colour are unusable.
 */
export function inkWindowCircle(window, pointerStyle) {
  if (!allNums(window, ['x', 'y', 'd']) || !(window.d > 0)) return null;
  const colour = colourOf(pointerStyle?.color);
  if (colour === undefined) return null;
  return { cx: window.x, cy: window.y, r: window.d / 2, colour };
}
