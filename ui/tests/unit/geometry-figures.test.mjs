import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  WAVY_MAX_SEGMENTS, blockArrowOutline, boxFigureItems, endsFigureItems, sketchSegments, wavyPoints,
} from '../../src/geometry/figures.js';
import { ENDS_VARIANTS } from '../../src/geometry/tables.js';
import { pathData } from '../../src/geometry/numbers.js';

const close = (a, b) => Math.abs(a - b) < 1e-9;
const samePoints = (actual, expected) => {
  assert.equal(actual.length, expected.length);
  expected.forEach((p, i) => assert.ok(close(actual[i][0], p[0]) && close(actual[i][1], p[1]), `point ${i}: ${actual[i]} != ${p}`));
};

test('block arrow outline along the line, normal to its left', () => {
  // a to b along +x: the normal (d.y, -d.x) is (0, -1), so positive t goes up (negative y)
  samePoints(blockArrowOutline([0, 0], [100, 0], 2), [[0, -3], [88, -3], [88, -9], [100, 0], [88, 9], [88, 3], [0, 3]]);
  // a short arrow: the head takes 0.6 of the length
  samePoints(blockArrowOutline([0, 0], [10, 0], 2), [[0, -3], [4, -3], [4, -9], [10, 0], [4, 9], [4, 3], [0, 3]]);
  // along +y the normal is (1, 0)
  samePoints(blockArrowOutline([0, 0], [0, 100], 2), [[3, 0], [3, 88], [9, 88], [0, 100], [-9, 88], [-3, 88], [-3, 0]]);
  assert.equal(blockArrowOutline([4, 4], [4, 4], 2), null);
});

test('every ends figure with coinciding ends draws nothing', () => {
  for (const variant of ENDS_VARIANTS) assert.equal(endsFigureItems(variant, { a: [3, 3], b: [3, 3], bend: 0.2 }, 2), null, variant);
  assert.equal(endsFigureItems('zigzag', { a: [0, 0], b: [10, 0], bend: 0 }, 2), null);
});

test('ends figures: lines, parallel lines, heads and the curve', () => {
  const ends = { a: [0, 0], b: [100, 0], bend: 0.5 };
  const lw = 2;
  assert.deepEqual(endsFigureItems('line', ends, lw), [{ el: 'line', x1: 0, y1: 0, x2: 100, y2: 0 }]);
  assert.deepEqual(endsFigureItems('marker', ends, lw), [{ el: 'line', x1: 0, y1: 0, x2: 100, y2: 0 }]);
  const [upper, lower] = endsFigureItems('double', ends, 5);
  assert.deepEqual([upper.y1, upper.y2, lower.y1, lower.y2], [-4, -4, 4, 4]);

  // head length min(0.3u, 8lw) = 16, pointing away from a
  const [, head] = endsFigureItems('straight', ends, lw);
  samePoints(head.points, [[100 - 16 * Math.cos(Math.PI / 6), -8], [100, 0], [100 - 16 * Math.cos(Math.PI / 6), 8]]);
  // a short line: 0.3u
  const [, shortHead] = endsFigureItems('straight', { a: [0, 0], b: [10, 0] }, lw);
  assert.ok(close(Math.hypot(shortHead.points[0][0] - 10, shortHead.points[0][1]), 3));

  const two = endsFigureItems('two_way', ends, lw);
  assert.equal(two.length, 3);
  assert.deepEqual(two[2].points[1], [0, 0]);
  assert.ok(two[2].points[0][0] > 0, 'the head at a points away from b');

  // curve: control point = midpoint moved by bend·u along the normal (0, -1)
  const [curve, curveHead] = endsFigureItems('curved', ends, lw);
  assert.equal(pathData(curve.d), 'M0 0 Q50 -50 100 0');
  // the head points away from the control point: its barbs lie up and to the left of b
  for (const barb of [curveHead.points[0], curveHead.points[2]]) {
    assert.ok(barb[0] < 100 && barb[1] < 0.0001);
    assert.ok(close(Math.hypot(barb[0] - 100, barb[1]), 16));
  }
});

test('wavy line: wavelength 6lw, amplitude 1.2lw, segment count', () => {
  const pts = wavyPoints([0, 0], [60, 0], 2); // N = ceil(480 / 12) = 40
  assert.equal(pts.length, 41);
  samePoints([pts[0], pts[2], pts[4], pts[40]], [[0, 0], [3, -2.4], [6, 0], [60, 0]]);
  assert.equal(wavyPoints([0, 0], [1, 0], 2).length, 3, 'at least two segments');
});

test('wavy line without a usable width or length draws nothing, and a tiny width is capped', () => {
  for (const lw of [0, -1, NaN, Infinity, null]) {
    assert.equal(wavyPoints([0, 0], [100, 0], lw), null, String(lw));
    assert.equal(endsFigureItems('wavy', { a: [0, 0], b: [100, 0] }, lw), null, String(lw));
  }
  assert.equal(wavyPoints([-1e308, -1e308], [1e308, 1e308], 1), null);
  const capped = wavyPoints([0, 0], [4000, 0], 1e-300);
  assert.equal(capped.length, WAVY_MAX_SEGMENTS + 1);
  assert.ok(capped.every(([x, y]) => Number.isFinite(x) && Number.isFinite(y)));
});

test('box figures', () => {
  const box = { cx: 100, cy: 50, w: 80, h: 40 };
  assert.deepEqual(boxFigureItems('oval', box), [{ el: 'ellipse', cx: 100, cy: 50, rx: 40, ry: 20 }]);
  assert.deepEqual(boxFigureItems('circle', box), [{ el: 'circle', cx: 100, cy: 50, r: 20 }]);
  assert.deepEqual(boxFigureItems('box', box), [{ el: 'rect', x: 60, y: 30, width: 80, height: 40 }]);
  assert.deepEqual(boxFigureItems('rounded', box)[0].rx, 0.18 * 40);
  assert.deepEqual(boxFigureItems('highlight', box), [{ el: 'rect', x: 60, y: 30, width: 80, height: 40 }]);
  assert.equal(boxFigureItems('line', box), null);
});

test('sketch outline starts between the last and first points and closes', () => {
  const d = sketchSegments({ cx: 50, cy: 50, w: 100, h: 100 });
  assert.equal(d.length, 12);
  assert.deepEqual(d[0], ['M', 46, 1]); // between (42, 0) and (50, 2)
  assert.deepEqual(d[1], ['Q', 50, 2, 66, 5]);
  assert.deepEqual(d[10], ['Q', 42, 0, 46, 1]);
  assert.deepEqual(d[11], ['Z']);
});
