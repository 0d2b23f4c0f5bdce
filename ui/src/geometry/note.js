// Notes: their look by shape and size, and their placement beside a point.
import { isNum } from './numbers.js';
import { NOTE_INK, NOTE_SHAPES, STICKY_PAPER, WHITE, colourOf, listed, sizeOf } from './tables.js';

/** Distance in pixels between the point and the note's nearer edges. */
export const NOTE_GAP = 16;

const clamp = (value, low, high) => Math.min(Math.max(value, low), high);

/** One axis: the near edge of a box of `size` beside `at` in a span of `span`. */
function placeAxis(at, size, span) {
  if (at + NOTE_GAP + size > span) {
    // Before the point: far edge at at - gap, kept between size and max(size, span).
    const far = clamp(at - NOTE_GAP, size, Math.max(size, span));
    return far - size;
  }
  return clamp(at + NOTE_GAP, 0, Math.max(0, span - size));
}

/**
 * Top-left corner {left, top} of a measured note of w by h for the point
 * (x, y) in a window of W by H: right of and below the point by 16 pixels,
 * flipped to the left of (above) the point when it would pass the right
 * (bottom) edge, and kept inside the window where it fits.
 */
export function placeNote({ x, y, w, h, W, H }) {
  return { left: placeAxis(x, w, W), top: placeAxis(y, h, H) };
}

/** A note payload that can be drawn: text, a finite point and known shape and size. */
export function drawableNote(note) {
  if (note === null || typeof note !== 'object') return false;
  return typeof note.text === 'string' && isNum(note.x) && isNum(note.y)
    && noteStyle(note) !== null;
}

const SHADOW = '0 6px 18px rgba(0, 0, 0, 0.25)';

/**
 * The style of a note (without its position): common rules, then the
 * shape's. Null when the shape or size is unknown, or when an "outline" or
 * "marker" note names an unknown colour.
 */
export function noteStyle(note) {
  const shape = listed(NOTE_SHAPES, note?.shape);
  const fontSize = sizeOf('note', note?.size);
  if (shape === undefined || fontSize === undefined) return null;
  const common = {
    position: 'fixed',
    fontSize: `${fontSize}px`,
    fontWeight: 600,
    lineHeight: 1.25,
    whiteSpace: 'pre-wrap',
    overflowWrap: 'anywhere',
    maxWidth: '40vw',
    boxSizing: 'border-box',
    pointerEvents: 'none',
    margin: 0,
  };
  const padded = { padding: '0.35em 0.55em' };
  switch (shape) {
    case 'sticky':
      return { ...common, ...padded, borderRadius: '6px', background: STICKY_PAPER, color: NOTE_INK, boxShadow: SHADOW };
    case 'bubble':
      return { ...common, ...padded, borderRadius: '0.8em', background: NOTE_INK, color: WHITE };
    case 'outline': {
      const colour = colourOf(note.color);
      if (colour === undefined) return null;
      return { ...common, ...padded, borderRadius: '6px', background: WHITE, color: NOTE_INK, border: `3px solid ${colour}` };
    }
    default: { // marker
      const colour = colourOf(note.color);
      if (colour === undefined) return null;
      // An 8-pixel stroke centred on the outline, painted under the fill, leaves 4 pixels of white outside.
      return { ...common, padding: 0, background: 'none', color: colour, WebkitTextStroke: `8px ${WHITE}`, paintOrder: 'stroke fill' };
    }
  }
}
