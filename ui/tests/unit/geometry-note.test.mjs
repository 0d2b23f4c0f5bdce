import { test } from 'node:test';
import assert from 'node:assert/strict';
import { drawableNote, noteStyle, placeNote } from '../../src/geometry/note.js';

test('note placement beside the point, flipped at the right and bottom edges', () => {
  const W = 800;
  const H = 600;
  const cases = [
    { name: 'fits: 16 right of and below the point', x: 100, y: 100, w: 100, h: 50, want: { left: 116, top: 116 } },
    { name: 'exactly at the right edge still fits', x: 684, y: 100, w: 100, h: 50, want: { left: 700, top: 116 } },
    { name: 'near the right edge: left of the point', x: 750, y: 100, w: 100, h: 50, want: { left: 634, top: 116 } },
    { name: 'near the bottom edge: above the point', x: 100, y: 580, w: 100, h: 50, want: { left: 116, top: 514 } },
    { name: 'bottom-right corner: both flip', x: 790, y: 590, w: 100, h: 50, want: { left: 674, top: 524 } },
    { name: 'flipped but too wide for the left side: kept at the left edge', x: 50, y: 100, w: 790, h: 50, want: { left: 0, top: 116 } },
    { name: 'wider than the window: left edge 0', x: 10, y: 10, w: 900, h: 700, want: { left: 0, top: 0 } },
    { name: 'point left of the window: kept at 0', x: -100, y: -100, w: 100, h: 50, want: { left: 0, top: 0 } },
    { name: 'point beyond the right edge: right edge at the window edge', x: 2000, y: 100, w: 100, h: 50, want: { left: 700, top: 116 } },
  ];
  for (const { name, want, ...input } of cases) assert.deepEqual(placeNote({ ...input, W, H }), want, name);
});

test('note looks by shape and size; unknown names draw nothing', () => {
  const sticky = noteStyle({ shape: 'sticky', color: 'red', size: 'l' });
  assert.equal(sticky.fontSize, '40px');
  assert.equal(sticky.background, '#FFE58A');
  assert.equal(sticky.color, '#1F1A2E');
  assert.equal(noteStyle({ shape: 'bubble', size: 's' }).background, '#1F1A2E');
  assert.equal(noteStyle({ shape: 'outline', color: 'teal', size: 'm' }).border, '3px solid #14B8A6');
  const marker = noteStyle({ shape: 'marker', color: 'blue', size: 'm' });
  assert.equal(marker.color, '#2F6FEB');
  assert.equal(marker.padding, 0);
  for (const bad of [
    { shape: 'cloud', color: 'red', size: 'm' },
    { shape: 'sticky', color: 'red', size: 'xl' },
    { shape: 'outline', color: 'url(x)', size: 'm' },
    { shape: 'marker', color: 'red;position:absolute', size: 'm' },
    { shape: 'sticky', color: 'red', size: 'constructor' },
  ]) assert.equal(noteStyle(bad), null, JSON.stringify(bad));
});

test('a note needs text and a finite point', () => {
  const ok = { text: 'Hi', x: 1, y: 2, shape: 'sticky', color: 'red', size: 'm' };
  assert.equal(drawableNote(ok), true);
  for (const change of [{ x: null }, { y: NaN }, { text: 5 }, { shape: 'x' }]) {
    assert.equal(drawableNote({ ...ok, ...change }), false, JSON.stringify(change));
  }
  assert.equal(drawableNote(null), false);
});
