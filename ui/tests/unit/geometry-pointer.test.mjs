import { test } from 'node:test';
import assert from 'node:assert/strict';
import { POINTER_FADE_MS, pointerMark, pointerOpacity } from '../../src/geometry/pointer.js';

const view = { width: 1000, height: 600 };
const at = { x: 100, y: 200 };

test('pointer marks by shape, colour and size', () => {
  assert.deepEqual(pointerMark({ shape: 'dot', color: 'red', size: 'm' }, at, view).items, [{ el: 'circle', cx: 100, cy: 200, r: 12 }]);
  const ring = pointerMark({ shape: 'ring', color: 'blue', size: 'l' }, at, view);
  assert.deepEqual([ring.items[0].r, ring.paint.strokeWidth, ring.paint.stroke, ring.paint.fill], [50, 4, '#2F6FEB', 'none']);
  assert.equal(pointerMark({ shape: 'highlighter', color: 'amber', size: 's' }, at, view).items[0].r, 20);
  // clear disc of radius 130 with shade 2000 wide around it
  const spot = pointerMark({ shape: 'spotlight', color: 'red', size: 'm' }, at, view);
  assert.deepEqual(spot.items[0], { el: 'circle', cx: 100, cy: 200, r: 1130 });
  assert.equal(spot.paint.strokeWidth, 2000);
  assert.equal(spot.paint.strokeOpacity, 0.55);
  const arrow = pointerMark({ shape: 'arrow', color: 'lilac', size: 's' }, at, view);
  assert.deepEqual(arrow.box, { x: 100, y: 200, side: 32 });
  assert.equal(arrow.paint.fill, '#6C4CF0');
  for (const bad of [{ shape: 'star', color: 'red', size: 'm' }, { shape: 'dot', color: 'pink', size: 'm' }, { shape: 'ring', color: 'red', size: 'xl' }]) {
    assert.equal(pointerMark(bad, at, view), null, JSON.stringify(bad));
  }
  assert.equal(pointerMark({ shape: 'dot', color: 'red', size: 'm' }, { x: null, y: 1 }, view), null);
});

test('pointer fade', () => {
  assert.equal(POINTER_FADE_MS, 3000);
  assert.deepEqual(
    ['dot', 'ring', 'highlighter', 'spotlight', 'arrow'].map((s) => [pointerOpacity(s, true), pointerOpacity(s, false)]),
    [[1, 0], [1, 0], [0.6, 0], [1, 0], [1, 0]],
  );
});
