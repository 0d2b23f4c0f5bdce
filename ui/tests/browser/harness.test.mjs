// The harness itself: events relayed between windows, scripted and held answers,
// the controllable clock.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { launchChromium, openDesktop, startServer } from './harness.mjs';

let browser;
let server;
let desktop;
before(async () => {
  browser = await launchChromium();
  server = await startServer();
  desktop = await openDesktop(browser, server);
});
afterEach(() => desktop.reset());
after(async () => {
  await desktop?.close();
  await browser?.close();
  await server?.close();
});

// Registers a recorder for `event` in a page; the page's record is read back with `received`.
const record = (page, event) =>
  page.evaluate((name) => {
    globalThis.received ??= [];
    globalThis.__zuliBridge.listen(name, (payload) => globalThis.received.push([name, payload]));
  }, event);
const received = (page) => page.evaluate(() => globalThis.received ?? []);

test('an event a page emits reaches every window, the sender included', async () => {
  const [card, controller] = [await desktop.open('card'), await desktop.open('controller')];
  await record(card, 'ui-event');
  await record(controller, 'ui-event');
  await card.evaluate(() => globalThis.__zuliBridge.emit('ui-event', { type: 'copy' }));
  assert.deepEqual(await received(controller), [['ui-event', { type: 'copy' }]]);
  assert.deepEqual(await received(card), [['ui-event', { type: 'copy' }]]);
  assert.deepEqual(desktop.emits, [{ label: 'card', event: 'ui-event', payload: { type: 'copy' } }]);
});

test('commands get scripted, failing and held answers', async () => {
  desktop.handle('is_paired', async (args, { label }) => ({ args, label }));
  desktop.handle('start_pairing', () => {
    throw new Error('already paired');
  });
  const held = desktop.hold('computer_name');
  const page = await desktop.open('main');
  const outcome = page.evaluate(async () => {
    const bridge = globalThis.__zuliBridge;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: error.message }));
    return Promise.all([
      settle(bridge.invoke('is_paired', { a: 1 })),
      settle(bridge.invoke('start_pairing', {})),
      settle(bridge.invoke('computer_name', {})),
      settle(bridge.invoke('unscripted', {})),
    ]);
  });
  assert.deepEqual(await held.called, { label: 'main', args: {} });
  held.resolve('desk-1');
  assert.deepEqual(await outcome, [
    { value: { args: { a: 1 }, label: 'main' } },
    { error: 'already paired' },
    { value: 'desk-1' },
    { value: null },
  ]);
});

test('the clock moves only when the test moves it', async () => {
  const timed = await openDesktop(browser, server);
  try {
    await timed.clock.install({ time: 0 });
    await timed.clock.pauseAt(1000);
    const page = await timed.open('controller');
    await page.evaluate(() => {
      globalThis.fired = false;
      setTimeout(() => (globalThis.fired = true), 30_000);
    });
    await timed.clock.runFor(29_999);
    assert.equal(await page.evaluate(() => globalThis.fired), false);
    await timed.clock.runFor(1);
    assert.equal(await page.evaluate(() => globalThis.fired), true);
  } finally {
    await timed.close();
  }
});

test("pages are served under the shell's policy: no data: images, no base address", async () => {
  const page = await desktop.open('consent');
  const outcome = await page.evaluate(async () => {
    const image = new Image();
    const loaded = new Promise((resolve) => {
      image.onload = () => resolve('loaded');
      image.onerror = () => resolve('refused');
    });
    image.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
    const base = document.createElement('base');
    base.href = 'https://example.com/';
    document.head.append(base);
    return [await loaded, document.baseURI === location.href];
  });
  assert.deepEqual(outcome, ['refused', true]);
  // The refusals are reported as policy violations; nothing else went wrong.
  assert.ok(desktop.errors.length > 0 && desktop.errors.every((e) => /Content Security Policy/.test(e)), desktop.errors.join('\n'));
});
