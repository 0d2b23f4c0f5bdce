// The pairing view in Chromium under a paused clock: choosing the page, the QR
// code and its renewal, the request page (hostile names, the name field, allow
// and deny), expiry with and without an open request, and failed sends.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import QRCode from 'qrcode';
import { launchChromium, openDesktop, startServer } from './harness.mjs';

let browser;
let server;
let desktop;
before(async () => {
  browser = await launchChromium();
  server = await startServer();
  desktop = await openDesktop(browser, server, { viewport: { width: 440, height: 640 } });
  await desktop.clock.install({ time: 0 });
  await desktop.clock.pauseAt(1000);
});
afterEach(() => desktop.reset());
after(async () => {
  await desktop?.close();
  await browser?.close();
  await server?.close();
});

const MINUTE = 60_000;
const FORM_EVENTS = ['pair-request', 'pair-expired', 'pair-denied', 'paired'];

// The modules path the encoder draws for `text`, to compare with the page's image.
async function modulesOf(text) {
  const svg = await QRCode.toString(text, { type: 'svg', margin: 1, errorCorrectionLevel: 'M' });
  return {
    viewBox: svg.match(/viewBox="([^"]+)"/)[1],
    modules: svg.match(/<path stroke="#000000" d="([^"]+)"/)[1],
  };
}

// What the pairing view shows.
const shown = (page) =>
  page.evaluate(() => {
    const main = document.querySelector('main.pairing');
    const svg = document.querySelector('.pairing-qr svg');
    const text = (selector) => document.querySelector(selector)?.textContent ?? null;
    return {
      page: main?.dataset.page ?? null,
      heading: text('main h1'),
      qr: svg
        ? {
            viewBox: svg.getAttribute('viewBox'),
            modules: svg.querySelector('path[stroke]').getAttribute('d'),
            light: svg.querySelector('path[fill]').getAttribute('fill'),
            crisp: svg.getAttribute('shape-rendering'),
            size: [svg.getBoundingClientRect().width, svg.getBoundingClientRect().height],
            label: document.querySelector('.pairing-qr').getAttribute('aria-label'),
          }
        : null,
      note: text('.pairing-note'),
      error: text('.pairing-error'),
      lead: text('.pairing-lead'),
      name: document.querySelector('.pairing-name input')?.value ?? null,
      allowEnabled: document.querySelector('[data-action="allow"]') ? !document.querySelector('[data-action="allow"]').disabled : null,
    };
  });

// Waits until the view shows what `check(state)` accepts; returns that state.
// The deadline only bounds a hang.
async function until(page, check, what) {
  const deadline = Date.now() + 10_000;
  for (;;) {
    const state = await shown(page);
    if (check(state)) return state;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}: ${JSON.stringify(state)}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Waits until the image shows the code of `text`; returns the view's state.
async function untilCode(page, text) {
  const { modules } = await modulesOf(text);
  return until(page, (s) => s.qr?.modules === modules, `the code ${text}`);
}

// A desktop that is not paired and hands out codes "code-1", "code-2", ...;
// `fail` makes the next start_pairing calls fail while it is set.
function scriptUnpaired(options = {}) {
  const script = { codes: 0, fail: false };
  desktop.handle('is_paired', () => false);
  desktop.handle('computer_name', options.computerName ?? (() => 'Office-PC'));
  desktop.handle('start_pairing', () => {
    if (script.fail) throw new Error('relay unreachable: connection refused');
    script.codes += 1;
    return { qr: `zuli-pair:code-${script.codes}`, expires_at: 1234 };
  });
  return script;
}

async function openForm() {
  const page = await desktop.open('main');
  for (const event of FORM_EVENTS) await desktop.listening(page, event);
  return page;
}

const pairingCalls = () => desktop.callsOf('start_pairing').length;

test('a paired desktop shows the paired page at once and the form after "unpaired"', async () => {
  desktop.handle('is_paired', () => true);
  const page = await desktop.open('main');
  await desktop.listening(page, 'unpaired');
  await desktop.waitFor(() => desktop.callsOf('is_paired').length === 2, 'the second is_paired');
  let state = await until(page, (s) => s.page === 'paired', 'the paired page');
  assert.equal(state.heading, 'Paired');
  const hint = await page.textContent('.pairing-hint');
  assert.match(hint, /\^ arrow next to the clock/, 'a Linux or Windows web view gets the taskbar hint');
  assert.equal(pairingCalls(), 0);

  scriptUnpaired();
  await desktop.emit('unpaired');
  state = await until(page, (s) => s.page === 'qr' && s.qr !== null, 'the form');
  assert.equal(pairingCalls(), 1);

  // An unpairing between the first answer and the subscription is caught by
  // asking again once subscribed.
  let asked = 0;
  desktop.handle('is_paired', () => ++asked === 1);
  await desktop.load(page, 'main');
  await until(page, (s) => s.page === 'qr', 'the form after the second answer');

  // No answer, or a failed one, shows nothing and starts nothing.
  desktop.handle('is_paired', () => {
    throw new Error('credential store locked');
  });
  const before = pairingCalls();
  await desktop.load(page, 'main');
  await desktop.waitFor(() => desktop.callsOf('is_paired').length === 5, 'the fifth is_paired');
  await page.evaluate(() => globalThis.__zuliBridge.invoke('round_trip', {}));
  assert.equal(await page.evaluate(() => document.getElementById('root').innerHTML), '');
  assert.equal(pairingCalls(), before);
  assert.deepEqual(desktop.errors, []);
});

test('the QR code: drawn by the encoder, renewed every minute, relay unreachable, skipped while a request is open', async () => {
  const script = scriptUnpaired();
  const page = await openForm();
  let state = await until(page, (s) => s.qr !== null, 'the first code');
  const code1 = await modulesOf('zuli-pair:code-1');
  assert.deepEqual(
    { viewBox: state.qr.viewBox, modules: state.qr.modules, light: state.qr.light, crisp: state.qr.crisp },
    { ...code1, light: '#ffffff', crisp: 'crispEdges' },
  );
  assert.deepEqual(state.qr.size, [208, 208]);
  assert.equal(state.qr.label, 'Pairing code');
  assert.equal(state.heading, 'Pair this computer');
  assert.equal(state.error, null);
  assert.equal(
    await page.textContent('.pairing-steps'),
    '1Open Zuli on your phone and sign in.2Tap Scan QR code — or Menu → Pair a computer.3Scan this code, then name this computer and click Allow.',
  );

  await desktop.clock.runFor(MINUTE - 1);
  assert.equal(pairingCalls(), 1, 'no renewal before the minute is up');
  await desktop.clock.runFor(1);
  await untilCode(page, 'zuli-pair:code-2');

  // The relay cannot be reached: no image, the error line; the next tick retries.
  script.fail = true;
  await desktop.clock.runFor(MINUTE);
  state = await until(page, (s) => s.error !== null, 'the relay error');
  assert.equal(state.qr, null);
  assert.equal(state.error, 'Cannot reach the relay. Retrying…');
  assert.equal(await page.getAttribute('.pairing-error', 'role'), 'alert');
  script.fail = false;
  await desktop.clock.runFor(MINUTE);
  state = await untilCode(page, 'zuli-pair:code-3');
  assert.equal(state.error, null);

  // A "pair-expired" with no request open fetches a new code at once but shows no note.
  await desktop.emit('pair-expired');
  state = await untilCode(page, 'zuli-pair:code-4');
  assert.equal(state.note, null);

  // While a request is open the minute passes without a new code.
  const hostile = { phone_name: '<img src=x onerror="window.__pwned=1">Pixel', email: '<b>me@example.com</b>' };
  await desktop.emit('pair-request', hostile);
  state = await shown(page);
  assert.equal(state.page, 'request');
  assert.equal(state.heading, 'Allow this phone?');
  assert.equal(state.lead, `${hostile.phone_name} (${hostile.email}) wants to dictate into this computer.`);
  assert.equal(await page.locator('.pairing-lead img, .pairing-lead b b').count(), 0, 'the names are text, not markup');
  const asked = pairingCalls();
  await desktop.clock.runFor(3 * MINUTE);
  assert.equal(pairingCalls(), asked);

  // It expires: the note, and a fresh code at once.
  await desktop.emit('pair-expired');
  state = await untilCode(page, 'zuli-pair:code-5');
  assert.equal(state.page, 'qr');
  assert.equal(state.note, 'Request expired. Scan the new code.');

  // Lines keep the language they appeared in; everything else is redrawn.
  await desktop.emit('language-changed', { choice: 'ko', lang: 'ko' });
  state = await shown(page);
  assert.equal(state.heading, '이 컴퓨터 연결하기');
  assert.equal(state.note, 'Request expired. Scan the new code.');
  assert.equal(state.qr.label, '연결 코드');
  assert.equal(state.qr.modules, (await modulesOf('zuli-pair:code-5')).modules, 'the image survives a redraw');

  // The renewal timer keeps its own beat from the form's start.
  const calls = pairingCalls();
  await desktop.clock.runFor(MINUTE);
  assert.equal(pairingCalls(), calls + 1);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(desktop.errors, []);
});

test('the request page: the name field, allow and deny, failed sends, then "paired"', async () => {
  const script = scriptUnpaired();
  const page = await openForm();
  const code1 = await untilCode(page, 'zuli-pair:code-1');
  await desktop.emit('pair-request', { phone_name: 'Pixel 8', email: 'ann@example.com' });
  let state = await until(page, (s) => s.page === 'request' && s.name === 'Office-PC', 'the computer name');
  assert.equal(state.lead, 'Pixel 8 (ann@example.com) wants to dictate into this computer.');
  assert.equal(await page.textContent('.pairing-name'), 'Name this computer');
  const field = page.locator('.pairing-name input');

  // The field keeps the first 40 code points of what is typed or pasted.
  const forty = `${'d'.repeat(38)}😀é`;
  await field.fill(`${forty}XYZ`);
  assert.equal(await field.inputValue(), forty);
  await field.press('End');
  await field.pressSequentially('q');
  assert.equal(await field.inputValue(), forty);
  await field.fill('');
  await page.keyboard.insertText('x'.repeat(41));
  assert.equal(await field.inputValue(), 'x'.repeat(40));

  // Spaces only: Allow is disabled.
  await field.fill('  \u3000 ');
  assert.equal((await shown(page)).allowEnabled, false);

  // Allow sends the trimmed name; a failure shows the send error and keeps the request.
  desktop.handle('decide_pairing', () => {
    throw new Error('no pairing in progress');
  });
  await field.fill('  My Desk  ');
  await page.click('[data-action="allow"]');
  state = await until(page, (s) => s.error !== null, 'the send error');
  assert.deepEqual(desktop.callsOf('decide_pairing').at(-1).args, { allow: true, name: 'My Desk' });
  assert.equal(state.error, "Couldn't send your answer. Try again.");
  assert.equal(state.page, 'request');

  // A successful Allow clears the error; the request page stays until the desktop's word.
  desktop.handle('decide_pairing', () => null);
  await page.click('[data-action="allow"]');
  state = await until(page, (s) => s.error === null, 'the cleared error');
  assert.equal(state.page, 'request');
  assert.equal(desktop.callsOf('decide_pairing').length, 2);

  // Deny sends no name; on success the QR page returns with the image it had.
  await page.click('[data-action="deny"]');
  state = await until(page, (s) => s.page === 'qr', 'the QR page after deny');
  assert.deepEqual(desktop.callsOf('decide_pairing').at(-1).args, { allow: false });
  assert.equal(state.qr.modules, code1.qr.modules);
  assert.equal(desktop.callsOf('start_pairing').length, 1);
  await desktop.emit('pair-denied');
  await untilCode(page, 'zuli-pair:code-2');

  // A failed Deny keeps the request open.
  await desktop.emit('pair-request', { email: 'x@example.com' });
  assert.equal((await shown(page)).lead, ' (x@example.com) wants to dictate into this computer.');
  assert.equal(await field.inputValue(), '  My Desk  ', 'the typed name stays');
  desktop.handle('decide_pairing', () => {
    throw new Error('the pairing session has ended');
  });
  await page.click('[data-action="deny"]');
  state = await until(page, (s) => s.error !== null, 'the send error after deny');
  assert.equal(state.page, 'request');

  // "paired" switches to the paired page.
  assert.equal(script.codes, 2);
  desktop.handle('is_paired', () => true);
  await desktop.emit('paired');
  state = await shown(page);
  assert.equal(state.page, 'paired');
  assert.equal(state.heading, 'Paired');
  assert.deepEqual(desktop.errors, []);
});

test('the computer name: a failed answer gives "This computer", a late one never overwrites typing', async () => {
  desktop.handle('get_language', () => ({ choice: 'ko', lang: 'ko' }));
  scriptUnpaired({
    computerName: () => {
      throw new Error('no name');
    },
  });
  const page = await openForm();
  await page.waitForFunction(() => document.documentElement.lang === 'ko');
  await desktop.emit('pair-request', { phone_name: 'P', email: 'e' });
  await until(page, (s) => s.name === '이 컴퓨터', 'the default name in Korean');

  const late = desktop.hold('computer_name');
  await desktop.load(page, 'main');
  for (const event of FORM_EVENTS) await desktop.listening(page, event);
  await late.called;
  await desktop.emit('pair-request', { phone_name: 'P', email: 'e' });
  await page.locator('.pairing-name input').fill('Mine');
  late.resolve('Office-PC');
  await page.evaluate(() => globalThis.__zuliBridge.invoke('round_trip', {}));
  assert.equal(await page.locator('.pairing-name input').inputValue(), 'Mine');
});
