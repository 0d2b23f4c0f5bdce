import { test } from 'node:test';
import assert from 'node:assert/strict';
import { arrowHead } from '../../src/geometry/heads.js';
import { strokeSegments } from '../../src/geometry/stroke.js';
import { shapeItems, triangleCorners } from '../../src/geometry/shapes.js';
import { pathData, pointsData } from '../../src/geometry/numbers.js';

const near = (actual, expected, label = '') => {
  assert.equal(actual.length, expected.length, `${label} length`);
  expected.forEach((e, i) => {
    if (Array.isArray(e)) near(actual[i], e, `${label}[${i}]`);
    else if (typeof e === 'number') assert.ok(Math.abs(actual[i] - e) < 1e-9, `${label}[${i}]: ${actual[i]} != ${e}`);
    else assert.equal(actual[i], e, `${label}[${i}]`);
  });
};

test('equilateral triangle is limited by the width or by the height of its rectangle', () => {
  const h3 = Math.sqrt(3);
  const cases = [
    // square: the width limits, side 100
    { rect: { x: 0, y: 0, w: 100, h: 100 }, want: [[50, 50 - 25 * h3], [100, 50 + 25 * h3], [0, 50 + 25 * h3]] },
    // wide and flat: the height limits, so apex and base touch the top and the bottom
    { rect: { x: 10, y: 20, w: 400, h: 60 }, want: [[210, 20], [210 + 20 * h3, 80], [210 - 20 * h3, 80]] },
  ];
  for (const { rect, want } of cases) near(triangleCorners(rect), want, JSON.stringify(rect));
  const [apex, right, left] = triangleCorners({ x: 0, y: 0, w: 100, h: 100 });
  assert.ok(Math.abs(Math.hypot(right[0] - left[0], right[1] - left[1]) - Math.hypot(apex[0] - left[0], apex[1] - left[1])) < 1e-9);
});

test('arrow heads point away from the reference point with 30 degree barbs', () => {
  const c = Math.cos(Math.PI / 6);
  const cases = [
    { tip: [10, 0], ref: [0, 0], len: 2, want: [[10 - 2 * c, -1], [10, 0], [10 - 2 * c, 1]] },
    { tip: [0, 10], ref: [0, 0], len: 2, want: [[1, 10 - 2 * c], [0, 10], [-1, 10 - 2 * c]] },
    // a reference on the tip still gives finite numbers
    { tip: [5, 5], ref: [5, 5], len: 0, want: [[5, 5], [5, 5], [5, 5]] },
  ];
  for (const { tip, ref, len, want } of cases) near(arrowHead(tip, ref, len), want, JSON.stringify(tip));
});

test('stroke paths: nothing, a dot, a line, and quadratic bends through inner points', () => {
  assert.equal(strokeSegments([]), null);
  assert.equal(pathData(strokeSegments([[5, 7]])), 'M5 7 L5 7');
  assert.equal(pathData(strokeSegments([[0, 0], [10, 0]])), 'M0 0 L10 0');
  assert.equal(pathData(strokeSegments([[0, 0], [10, 0], [10, 10]])), 'M0 0 Q10 0 10 5 L10 10');
  assert.equal(
    pathData(strokeSegments([[0, 0], [10, 0], [10, 10], [0, 10]])),
    'M0 0 Q10 0 10 5 Q10 10 5 10 L0 10',
  );
});

test('shape kinds in a rectangle', () => {
  const rect = { x: 0, y: 0, w: 100, h: 40 };
  assert.deepEqual(shapeItems('circle', rect), [{ el: 'ellipse', cx: 50, cy: 20, rx: 50, ry: 20 }]);
  assert.deepEqual(shapeItems('rect', rect), [{ el: 'polygon', points: [[0, 0], [100, 0], [100, 40], [0, 40]] }]);
  assert.deepEqual(shapeItems('underline', rect), [{ el: 'line', x1: 10, y1: 40, x2: 90, y2: 40 }]);
  // inner box: L 25, T 10, W 50, H 20
  assert.equal(pointsData(shapeItems('check', rect)[0].points), '25,21 44,28 75,12');
  assert.deepEqual(shapeItems('cross', rect), [
    { el: 'line', x1: 25, y1: 10, x2: 75, y2: 30 },
    { el: 'line', x1: 75, y1: 10, x2: 25, y2: 30 },
  ]);
  const [shaft, head] = shapeItems('arrow', { x: 0, y: 0, w: 60, h: 80 });
  assert.deepEqual(shaft, { el: 'line', x1: 0, y1: 0, x2: 30, y2: 40 });
  // line length 50: barbs of 15 pointing back towards the corner
  assert.deepEqual(head.points[1], [30, 40]);
  for (const barb of [head.points[0], head.points[2]]) assert.ok(Math.abs(Math.hypot(barb[0] - 30, barb[1] - 40) - 15) < 1e-9);
  assert.equal(shapeItems('star', rect), null);
});
