// Which parts of the overlay are drawn, bottom to top.
import { isNum } from './numbers.js';
import { hasInk } from './ink.js';

/**
 * The parts drawn for the view's state, in order from the bottom: "blank",
 * "ink", "pointer", "note". Nothing before the first layer state or while it
 * is not shown. The pointer needs `blank` false, the style's `shown` true and
 * a position; the note needs a note.
 */
export function composeOverlay({ layer, ink, pointerPos, note }) {
  if (layer === null || typeof layer !== 'object' || layer.shown !== true) return [];
  const parts = [];
  const blank = layer.blank === true;
  if (blank) parts.push('blank');
  if (ink && hasInk(ink)) parts.push('ink');
  if (!blank && layer.pointer?.shown === true && pointerPos && isNum(pointerPos.x) && isNum(pointerPos.y)) {
    parts.push('pointer');
  }
  if (note !== null && note !== undefined) parts.push('note');
  return parts;
}
