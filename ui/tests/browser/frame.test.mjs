// The frame in Chromium: routing by label, the language follower, the dictation
// windows, fitting and drag regions.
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

const rootState = (page) =>
  page.evaluate(() => ({
    window: document.documentElement.dataset.window,
    view: document.documentElement.dataset.view,
    lang: document.documentElement.lang,
  }));
const rootHtml = (page) => page.evaluate(() => document.getElementById('root').innerHTML);
const waitLang = (page, lang) => page.waitForFunction((l) => document.documentElement.lang === l, lang);
// A command round trip from the page: answers already given to the page have
// been handled when it returns.
const roundTrip = (page) => page.evaluate(() => globalThis.__zuliBridge?.invoke('round_trip', {}));

test('the window label picks the view; failing and unknown labels show pairing', async () => {
  desktop.handle('get_language', () => ({ choice: 'ko', lang: 'ko' }));
  const cases = [
    // label, open options, data-window, view, shows texts
    ['controller', {}, 'controller', 'controller', false],
    ['bubble', {}, 'bubble', 'bubble', true],
    ['card', {}, 'card', 'card', true],
    ['consent', {}, 'consent', 'consent', true],
    ['improve', {}, 'improve', 'improve', true],
    ['phones', {}, 'phones', 'phones', true],
    ['away-badge', {}, 'away-badge', 'badge', true],
    ['away-notice', {}, 'away-notice', 'notice', true],
    ['layer', {}, 'layer', 'layer', false],
    ['timings', {}, 'timings', 'timings', true],
    ['main', {}, 'main', 'pairing', true],
    ['settings', {}, 'settings', 'pairing', true],
    ['constructor', {}, 'constructor', 'pairing', true],
    ['bubble', { labelFails: true }, 'main', 'pairing', true],
    ['bubble', { noBridge: true }, 'main', 'pairing', false],
  ];
  const page = await desktop.open('main');
  desktop.calls.length = 0;
  for (const [label, options, window, view, showsTexts] of cases) {
    await desktop.load(page, label, options);
    const what = `${label} ${JSON.stringify(options)}`;
    if (showsTexts) await waitLang(page, 'ko');
    else await roundTrip(page);
    assert.deepEqual(await rootState(page), { window, view, lang: showsTexts ? 'ko' : 'en' }, what);
  }
  // Every page with a bridge asked for the language exactly once.
  const asked = desktop.callsOf('get_language').map((c) => c.label);
  assert.deepEqual(asked, cases.filter(([, options]) => !options.noBridge).map(([label]) => label));
  // The pages load under the desktop's content-security policy without complaint.
  assert.deepEqual(desktop.errors, []);
});

test('a language-changed event before the late get_language answer wins', async () => {
  const late = desktop.hold('get_language');
  const page = await desktop.open('consent');
  await late.called;
  await desktop.listening(page, 'language-changed');
  await desktop.emit('language-changed', { choice: 'ko', lang: 'ko' });
  assert.equal((await rootState(page)).lang, 'ko');
  late.resolve({ choice: 'system', lang: 'en' });
  await roundTrip(page);
  assert.equal((await rootState(page)).lang, 'ko');
  await desktop.emit('language-changed', { choice: 'en', lang: 'en' });
  assert.equal((await rootState(page)).lang, 'en');
  assert.equal(desktop.callsOf('get_language').length, 1);
});

test('a failed get_language leaves English until an event arrives', async () => {
  desktop.handle('get_language', () => {
    throw new Error('no config directory');
  });
  const page = await desktop.open('timings');
  await roundTrip(page);
  assert.equal((await rootState(page)).lang, 'en');
  await desktop.emit('language-changed', { choice: 'ko', lang: 'ko' });
  assert.equal((await rootState(page)).lang, 'ko');
  assert.deepEqual(desktop.errors, []);
});

test('bubble and card show their view only in their phase, nothing before the first state', async () => {
  const bubble = await desktop.open('bubble');
  const card = await desktop.open('card');
  await desktop.listening(bubble, 'ui-state');
  await desktop.listening(card, 'ui-state');
  const shown = async () => [(await rootHtml(bubble)) !== '', (await rootHtml(card)) !== ''];
  assert.deepEqual(await shown(), [false, false]);

  const steps = [
    [{ phase: 'listening', uttId: 'u1', rev: 0, frozen: '', rawTail: '', mode: 'typing', typed: '', inflight: false }, [false, false]],
    [{ phase: 'listening', uttId: 'u1', rev: 1, frozen: 'hi', rawTail: '', mode: 'undecided', typed: '', inflight: false }, [true, false]],
    [{ phase: 'listening', uttId: 'u1', rev: 2, frozen: 'hi', rawTail: '', mode: 'card', typed: '', inflight: false }, [true, false]],
    [null, [true, false]],
    [{ phase: 'reviewing', uttId: 'u1', text: 'hi', original: 'hi', typed: '', discardSent: false }, [false, true]],
    [{ phase: 'closed', uttId: 'u1', reason: 'discarded' }, [false, false]],
  ];
  for (const [state, expected] of steps) {
    await desktop.emit('ui-state', state);
    assert.deepEqual(await shown(), expected, JSON.stringify(state));
  }
  // The bubble window was fitted when its view first showed.
  assert.ok(desktop.sizes.some((s) => s.label === 'bubble'));
});

test('a fitted window follows its panel size; a failed size change is ignored', async () => {
  const consent = await desktop.open('consent');
  const improve = await desktop.open('improve');
  // The panel is the view's outermost element; the test gives it an exact border-box size.
  const panelSize = (width, height) =>
    improve.evaluate(
      ([w, h]) =>
        Object.assign(document.getElementById('root').firstElementChild.style, {
          boxSizing: 'border-box', width: w, height: h, padding: '0', minWidth: '0', maxWidth: 'none', minHeight: '0', maxHeight: 'none',
        }),
      [width, height],
    );
  const sized = (width, height) =>
    desktop.waitFor(() => desktop.sizes.some((s) => s.label === 'improve' && s.width === width && s.height === height), `${width}x${height}`);

  // Fitted once when first shown, then on every change of the panel's size.
  await desktop.waitFor(() => desktop.sizes.some((s) => s.label === 'improve'), 'the first fit');
  await panelSize('420.2px', '60px');
  await sized(445, 84);

  desktop.handle('setSize', () => {
    throw new Error('window gone');
  });
  await panelSize('100px', '10px');
  await sized(124, 34);
  desktop.handle('setSize', () => null);
  await panelSize('200px', '10px');
  await sized(224, 34);

  await roundTrip(consent);
  assert.deepEqual(desktop.sizes.map((s) => s.label).filter((l) => l !== 'improve'), []);
  assert.deepEqual(desktop.errors, []);
});

test('pressing the primary button on a drag region itself starts a window drag', async () => {
  const page = await desktop.open('card');
  await page.evaluate(() => {
    const region = document.createElement('p');
    region.id = 'region';
    region.setAttribute('data-drag-region', '');
    region.innerHTML = '<button id="inner">x</button>';
    document.body.append(region);
  });
  await page.locator('#region').dispatchEvent('mousedown', { button: 2 });
  await page.locator('#inner').dispatchEvent('mousedown', { button: 0 });
  await page.locator('#region').dispatchEvent('mousedown', { button: 0 });
  await desktop.waitFor(() => desktop.drags.length > 0, 'a drag');
  await roundTrip(page);
  assert.deepEqual(desktop.drags, [{ label: 'card' }]);
});
