import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NO_INK, hasInk, inkWindowCircle, mergeInk } from '../../src/geometry/ink.js';
import { composeOverlay } from '../../src/geometry/compose.js';
import { markDrawing } from '../../src/geometry/marks.js';
import { pathData } from '../../src/geometry/numbers.js';

const stroke = (points) => ({ type: 'stroke', id: 1, points, color: 'red', width: 4 });
const shape = { type: 'shape', id: 2, kind: 'rect', rect: { x: 0, y: 0, w: 10, h: 10 }, color: 'blue', width: 2 };

test('merging ink payloads', () => {
  const held = { marks: [stroke([[0, 0]]), shape], window: { x: 1, y: 2, d: 30 } };
  const cases = [
    { name: 'no marks: keeps the marks, drops the window', payload: {}, want: { marks: held.marks, window: null } },
    { name: 'null marks keep them too', payload: { marks: null, window: null }, want: { marks: held.marks, window: null } },
    { name: 'an empty list clears', payload: { marks: [] }, want: { marks: [], window: null } },
    { name: 'open stroke points replace the held ones', payload: { open: { index: 0, points: [[0, 0], [5, 5]] }, window: { x: 3, y: 4, d: 10 } },
      want: { marks: [stroke([[0, 0], [5, 5]]), shape], window: { x: 3, y: 4, d: 10 } } },
    { name: 'open on the new list', payload: { marks: [stroke([])], open: { index: 0, points: [[9, 9]] } }, want: { marks: [stroke([[9, 9]])], window: null } },
    { name: 'open naming a shape changes nothing', payload: { open: { index: 1, points: [[9, 9]] } }, want: { marks: held.marks, window: null } },
    { name: 'open out of range changes nothing', payload: { open: { index: 2, points: [[9, 9]] } }, want: { marks: held.marks, window: null } },
    { name: 'open with a fractional index changes nothing', payload: { open: { index: 0.5, points: [[9, 9]] } }, want: { marks: held.marks, window: null } },
  ];
  for (const { name, payload, want } of cases) assert.deepEqual(mergeInk(held, payload), want, name);
  assert.deepEqual(held.marks[0].points, [[0, 0]], 'the held ink is not changed in place');
  assert.deepEqual(mergeInk(NO_INK, { open: { index: 0, points: [] } }), { marks: [], window: null });
  assert.deepEqual(mergeInk(held, null), { marks: held.marks, window: null });
});

test('overlay parts in drawing order', () => {
  const layer = (over) => ({ shown: true, blank: false, pointer: { shown: true, shape: 'dot', color: 'red', size: 'm' }, ...over });
  const ink = { marks: [shape], window: null };
  const pos = { x: 1, y: 1 };
  const note = { text: 'n' };
  const cases = [
    { name: 'before the first state', view: { layer: null, ink, pointerPos: pos, note }, want: [] },
    { name: 'not shown', view: { layer: layer({ shown: false }), ink, pointerPos: pos, note }, want: [] },
    { name: 'everything', view: { layer: layer(), ink, pointerPos: pos, note }, want: ['ink', 'pointer', 'note'] },
    { name: 'blank hides the pointer only', view: { layer: layer({ blank: true }), ink, pointerPos: pos, note }, want: ['blank', 'ink', 'note'] },
    { name: 'no position yet', view: { layer: layer(), ink: NO_INK, pointerPos: null, note: null }, want: [] },
    { name: 'pointer style hidden', view: { layer: layer({ pointer: { shown: false } }), ink: NO_INK, pointerPos: pos, note: null }, want: [] },
    { name: 'an ink window alone makes the vector layer', view: { layer: layer(), ink: { marks: [], window: { x: 1, y: 1, d: 2 } }, pointerPos: null, note: null }, want: ['ink'] },
  ];
  for (const { name, view, want } of cases) assert.deepEqual(composeOverlay(view), want, name);
  assert.equal(hasInk(NO_INK), false);
});

test('ink window circle in the pointer colour', () => {
  assert.deepEqual(inkWindowCircle({ x: 10, y: 20, d: 100 }, { color: 'lilac' }), { cx: 10, cy: 20, r: 50, colour: '#6C4CF0' });
  assert.equal(inkWindowCircle({ x: null, y: 20, d: 100 }, { color: 'lilac' }), null);
  assert.equal(inkWindowCircle({ x: 10, y: 20, d: 0 }, { color: 'lilac' }), null);
  assert.equal(inkWindowCircle({ x: 10, y: 20, d: 100 }, { color: 'pink' }), null);
  assert.equal(inkWindowCircle({ x: 10, y: 20, d: 100 }, undefined), null);
});

test('marks to drawings: names, paint, and what is skipped', () => {
  const dot = markDrawing(stroke([[5, 6]]));
  assert.equal(dot.mark, 'stroke');
  assert.equal(pathData(dot.items[0].d), 'M5 6 L5 6');
  assert.deepEqual(dot.paint, { stroke: '#E5382B', strokeWidth: 4, fill: 'none' });
  assert.equal(markDrawing(shape).mark, 'rect');

  const fig = (variant, geom, over = {}) => ({ type: 'figure', id: 3, key: 'arrow', variant, geom, color: 'teal', width: 2, ...over });
  const ends = { ends: { a: [0, 0], b: [100, 0], bend: 0.2 } };
  const box = { box: { cx: 50, cy: 50, w: 40, h: 20, rot: 30 } };
  const block = markDrawing(fig('block', ends));
  assert.deepEqual([block.mark, block.key, block.variant, block.paint.fill, block.paint.stroke], ['figure', 'arrow', 'block', '#14B8A6', 'none']);
  assert.deepEqual(markDrawing(fig('marker', ends)).paint, { stroke: '#14B8A6', strokeWidth: 8, fill: 'none', opacity: 0.45 });
  const highlight = markDrawing(fig('highlight', box, { key: 'circle' }));
  assert.deepEqual(highlight.paint, { stroke: 'none', strokeWidth: 0, fill: '#14B8A6', fillOpacity: 0.35 });
  assert.deepEqual(highlight.rotate, { angle: 30, cx: 50, cy: 50 });
  assert.equal(markDrawing(fig('line', ends, { key: '"><script>' })).key, undefined, 'unknown keys are not carried');

  const skipped = [
    ['stroke with a null coordinate', stroke([[0, 0], [null, 1]])],
    ['stroke with NaN width', { ...stroke([[0, 0]]), width: NaN }],
    ['stroke with no points', stroke([])],
    ['stroke with points not a list', { ...stroke([]), points: 'M0 0' }],
    ['shape with a null rect member', { ...shape, rect: { x: 0, y: null, w: 1, h: 1 } }],
    ['shape of an unknown kind', { ...shape, kind: 'star' }],
    ['unknown colour', { ...shape, color: 'red" onload="x' }],
    ['colour named after an object member', { ...shape, color: 'toString' }],
    ['unknown type', { ...shape, type: 'text' }],
    ['box variant on ends geometry', fig('oval', ends)],
    ['ends variant on box geometry', fig('line', box, { key: 'circle' })],
    ['unknown variant', fig('spiral', ends)],
    ['curve without a bend', fig('curved', { ends: { a: [0, 0], b: [10, 0], bend: null } })],
    ['figure whose ends coincide', fig('straight', { ends: { a: [1, 1], b: [1, 1], bend: 0 } })],
    ['zero-width wavy figure', fig('wavy', ends, { width: 0 })],
    ['box with a null rotation', fig('oval', { box: { ...box.box, rot: null } })],
    ['null mark', null],
  ];
  for (const [name, mark] of skipped) assert.equal(markDrawing(mark), null, name);
});
