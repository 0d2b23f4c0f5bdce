// The presenter overlay in Chromium, under a paused clock: what is drawn before
// the first state and in blank mode, the pointer's fade, ink merging, notes at
// the edges, and payloads that must not draw or hang.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { launchChromium, openDesktop, startServer } from './harness.mjs';

let browser;
let server;
let desktop;
before(async () => {
  browser = await launchChromium();
  server = await startServer();
  desktop = await openDesktop(browser, server, { viewport: { width: 800, height: 600 } });
  await desktop.clock.install({ time: 0 });
  await desktop.clock.pauseAt(1000);
});
afterEach(() => desktop.reset());
after(async () => {
  await desktop?.close();
  await browser?.close();
  await server?.close();
});

const EVENTS = ['layer-state', 'layer-pointer', 'layer-note', 'layer-ink'];

async function openLayer() {
  const page = await desktop.open('layer');
  for (const event of EVENTS) await desktop.listening(page, event);
  return page;
}

const send = (event, payload) => desktop.emitTo('layer', event, payload);

const state = (over = {}) => ({
  shown: true,
  blank: false,
  pointer: { shown: true, shape: 'dot', color: 'red', size: 'm' },
  ...over,
});

// The marking attribute of each element drawn at the top of the page, in order.
const drawn = (page) =>
  page.evaluate(() =>
    [...document.getElementById('root').children].map((el) =>
      ['data-blank', 'data-ink', 'data-pointer', 'data-note'].find((name) => el.hasAttribute(name)) ?? el.tagName,
    ),
  );

const pointerOpacity = (page) => page.$eval('[data-pointer]', (el) => el.style.opacity);

const stroke = (points, color = 'red') => ({ type: 'stroke', id: 1, points, color, width: 6 });
const rect = { type: 'shape', id: 2, kind: 'rect', rect: { x: 100, y: 100, w: 80, h: 40 }, color: 'blue', width: 3 };
const note = (over = {}) => ({ text: 'Look here', x: 100, y: 100, shape: 'sticky', color: 'red', size: 'm', ...over });

test('nothing is drawn before the first state or while not shown, though everything is held', async () => {
  const page = await openLayer();
  await send('layer-pointer', { x: 200, y: 200 });
  await send('layer-note', note());
  await send('layer-ink', { marks: [rect], window: { x: 400, y: 300, d: 120 } });
  assert.deepEqual(await drawn(page), []);

  await send('layer-state', state({ shown: false }));
  assert.deepEqual(await drawn(page), []);

  await send('layer-state', state());
  assert.deepEqual(await drawn(page), ['data-ink', 'data-pointer', 'data-note']);
  assert.equal(await page.locator('[data-ink] [data-mark="rect"]').count(), 1);
  assert.equal(await page.locator('[data-ink-window]').count(), 1);

  await send('layer-state', state({ shown: false }));
  assert.deepEqual(await drawn(page), []);
  await send('layer-state', state());
  assert.deepEqual(await drawn(page), ['data-ink', 'data-pointer', 'data-note'], 'hiding keeps the state');
  assert.deepEqual(desktop.calls.filter((c) => c.cmd !== 'get_language'), [], 'the overlay calls no command');
  assert.deepEqual(desktop.errors, []);
});

test('blank mode: black under ink and note, no pointer', async () => {
  const page = await openLayer();
  await send('layer-state', state({ blank: true }));
  await send('layer-pointer', { x: 200, y: 200 });
  await send('layer-ink', { marks: [rect] });
  await send('layer-note', note());
  assert.deepEqual(await drawn(page), ['data-blank', 'data-ink', 'data-note']);
  const blank = await page.$eval('[data-blank]', (el) => {
    const box = el.getBoundingClientRect();
    return { colour: getComputedStyle(el).backgroundColor, box: [box.left, box.top, box.width, box.height] };
  });
  assert.deepEqual(blank, { colour: 'rgb(0, 0, 0)', box: [0, 0, 800, 600] });

  await send('layer-state', state());
  assert.deepEqual(await drawn(page), ['data-ink', 'data-pointer', 'data-note']);
});

test('the pointer appears at the first move and fades 3 000 ms after the latest one', async () => {
  const page = await openLayer();
  await send('layer-state', state({ pointer: { shown: true, shape: 'ring', color: 'teal', size: 'l' } }));
  assert.deepEqual(await drawn(page), [], 'no pointer before its first position');

  await send('layer-pointer', { x: 300, y: 200 });
  assert.equal(await pointerOpacity(page), '1');
  assert.equal(await page.$eval('[data-pointer]', (el) => getComputedStyle(el).transitionDuration), '0.3s');
  const ring = await page.$eval('[data-pointer] circle', (el) => [el.getAttribute('cx'), el.getAttribute('cy'), el.getAttribute('r')]);
  assert.deepEqual(ring, ['300', '200', '50']);

  await desktop.clock.runFor(2000);
  await send('layer-pointer', { x: 310, y: 200 });
  await desktop.clock.runFor(2999);
  assert.equal(await pointerOpacity(page), '1', 'a move restarts the wait');
  await desktop.clock.runFor(1);
  assert.equal(await pointerOpacity(page), '0');

  await send('layer-pointer', { x: 320, y: 200 });
  assert.equal(await pointerOpacity(page), '1', 'the next move brings it back');

  await send('layer-state', state({ pointer: { shown: true, shape: 'highlighter', color: 'amber', size: 's' } }));
  assert.equal(await pointerOpacity(page), '0.6');
  await desktop.clock.runFor(3000);
  assert.equal(await pointerOpacity(page), '0');

  await send('layer-state', state({ pointer: { shown: false, shape: 'dot', color: 'red', size: 'm' } }));
  assert.deepEqual(await drawn(page), []);
});

test('ink payloads merge: open strokes grow, absent marks are kept, an empty list clears', async () => {
  const page = await openLayer();
  await send('layer-state', state());
  const paths = () => page.$$eval('[data-mark="stroke"] path', (els) => els.map((el) => el.getAttribute('d')));

  await send('layer-ink', { marks: [stroke([[10, 10]]), rect], open: { index: 0, points: [[10, 10]] } });
  assert.deepEqual(await paths(), ['M10 10 L10 10'], 'a one-point stroke is a dot');
  assert.equal(await page.$eval('[data-mark="stroke"]', (el) => el.getAttribute('stroke-linecap')), 'round');

  await send('layer-ink', { open: { index: 0, points: [[10, 10], [20, 10], [20, 20]] }, window: { x: 50, y: 60, d: 40 } });
  assert.deepEqual(await paths(), ['M10 10 Q20 10 20 15 L20 20']);
  assert.equal(await page.locator('[data-mark="rect"]').count(), 1, 'the marks drawn so far stay');
  const circle = await page.$eval('[data-ink-window]', (el) => ['cx', 'cy', 'r', 'stroke', 'stroke-dasharray'].map((n) => el.getAttribute(n)));
  assert.deepEqual(circle, ['50', '60', '20', '#E5382B', '8 6'], 'in the pointer colour');

  await send('layer-ink', { open: { index: 1, points: [[0, 0]] } });
  assert.deepEqual(await paths(), ['M10 10 Q20 10 20 15 L20 20'], 'an index naming a shape changes nothing');
  assert.equal(await page.locator('[data-ink-window]').count(), 0, 'no window in the payload: none drawn');

  await send('layer-ink', { marks: [] });
  assert.deepEqual(await drawn(page), [], 'the vector layer goes with the last mark');
});

test('notes: text as text, 16 pixels beside the point, flipped at the right and bottom edges', async () => {
  const page = await openLayer();
  await send('layer-state', state());
  const box = () => page.$eval('[data-note]', (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });

  await send('layer-note', note({ text: '<b>bold?</b>\nsecond line' }));
  assert.equal(await page.locator('[data-note] b').count(), 0);
  assert.equal(await page.$eval('[data-note]', (el) => el.textContent), '<b>bold?</b>\nsecond line');
  const fits = await box();
  assert.deepEqual([fits.left, fits.top], [116, 116]);

  await send('layer-note', note({ x: 790, y: 590, shape: 'outline', color: 'blue' }));
  const corner = await box();
  assert.deepEqual([corner.right, corner.bottom], [774, 574]);
  assert.equal(await page.$eval('[data-note]', (el) => el.style.visibility), 'visible');

  await send('layer-note', null);
  assert.deepEqual(await drawn(page), []);
});

test('payloads that cannot be drawn are skipped and the page stays responsive', async () => {
  const page = await openLayer();
  await send('layer-state', state());
  const figure = (variant, width, ends = { a: [10, 10], b: [700, 500], bend: 0 }) =>
    ({ type: 'figure', id: 9, key: 'underline', variant, geom: { ends }, color: 'teal', width });
  await send('layer-ink', {
    marks: [
      figure('wavy', 0),
      figure('wavy', -3),
      figure('wavy', null),
      figure('wavy', 1e-300),
      figure('straight', 2, { a: [5, 5], b: [5, 5], bend: 0 }),
      stroke([[0, 0], [null, 4]]),
      { ...rect, rect: { ...rect.rect, w: null } },
      { ...rect, color: 'red" onmouseover="x' },
      { ...rect, kind: 'hexagon' },
      stroke([[1, 1], [2, 2]], 'lilac'),
    ],
  });
  await send('layer-pointer', { x: null, y: 5 });
  await send('layer-pointer', { x: 40, y: 50 });
  const marks = await page.$$eval('[data-mark]', (els) => els.map((el) => [el.getAttribute('data-mark'), el.getAttribute('data-variant')]));
  assert.deepEqual(marks, [['figure', 'wavy'], ['stroke', null]], 'only the capped wavy line and the sound stroke');
  const wavyPoints = await page.$eval('[data-variant="wavy"] polyline', (el) => el.getAttribute('points').split(' ').length);
  assert.ok(wavyPoints <= 10001, `${wavyPoints} points`);
  assert.deepEqual(await page.$eval('[data-pointer] circle', (el) => [el.getAttribute('cx'), el.getAttribute('cy')]), ['40', '50']);
  assert.deepEqual(desktop.errors, []);
});
