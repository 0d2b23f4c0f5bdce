// Colour and size tables of the presenter overlay and the lists of names it
// draws. Names that arrive in events are looked up here; an unknown name
// finds nothing (undefined) and the element that needed it is not drawn.

const own = (table, name) => (typeof name === 'string' && Object.hasOwn(table, name) ? table[name] : undefined);

export const COLOURS = Object.freeze({
  red: '#E5382B',
  amber: '#F5A524',
  blue: '#2F6FEB',
  lilac: '#6C4CF0',
  teal: '#14B8A6',
});

/** Fixed dark ink of notes. */
export const NOTE_INK = '#1F1A2E';
/** Paper of the "sticky" note. */
export const STICKY_PAPER = '#FFE58A';
export const WHITE = '#FFFFFF';
export const BLACK = '#000000';

/** Sizes in pixels by element and size name. */
export const SIZES = Object.freeze({
  dot: Object.freeze({ s: 16, m: 24, l: 36 }), // diameter
  ring: Object.freeze({ s: 48, m: 72, l: 104 }), // diameter, line included
  highlighter: Object.freeze({ s: 40, m: 60, l: 90 }), // diameter
  spotlight: Object.freeze({ s: 90, m: 130, l: 180 }), // radius
  arrow: Object.freeze({ s: 32, m: 48, l: 72 }), // side of the box
  note: Object.freeze({ s: 22, m: 30, l: 40 }), // font size
});

export const POINTER_SHAPES = Object.freeze(['dot', 'ring', 'highlighter', 'spotlight', 'arrow']);
export const NOTE_SHAPES = Object.freeze(['sticky', 'bubble', 'outline', 'marker']);
export const SHAPE_KINDS = Object.freeze(['circle', 'rect', 'triangle', 'underline', 'arrow', 'check', 'cross']);
export const BOX_VARIANTS = Object.freeze(['oval', 'circle', 'box', 'rounded', 'highlight', 'sketch']);
export const ENDS_VARIANTS = Object.freeze(['line', 'double', 'wavy', 'marker', 'straight', 'two_way', 'curved', 'block']);
export const FIGURE_KEYS = Object.freeze(['circle', 'underline', 'arrow']);

/** The colour of an ink colour name, or undefined. */
export function colourOf(name) {
  return own(COLOURS, name);
}

/** The size in pixels of an element ("dot", "ring", ..., "note") at a size name, or undefined. */
export function sizeOf(element, size) {
  const row = own(SIZES, element);
  return row === undefined ? undefined : own(row, size);
}

/** The name itself when it is one of the listed names, else undefined. */
export function listed(list, name) {
  return typeof name === 'string' && list.includes(name) ? name : undefined;
}
