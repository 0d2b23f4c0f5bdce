// The small views in Chromium: consent and notice answers, the improvement
// question's busy state, the approved phones and their dates, the viewing
// badge's Stop button and the timings table.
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

// A command round trip: answers already given to the page have been handled.
const roundTrip = (page) => page.evaluate(() => globalThis.__zuliBridge.invoke('round_trip', {}));
const textOf = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const argsOf = (cmd) => desktop.callsOf(cmd).map((c) => c.args);
const korean = () => desktop.emit('language-changed', { choice: 'ko', lang: 'ko' });

async function openView(page, label, events = []) {
  if (page) await desktop.load(page, label);
  else page = await desktop.open(label);
  await desktop.listening(page, 'language-changed');
  for (const event of events) await desktop.listening(page, event);
  return page;
}

test('consent and the remote-access notice send their answers; failures stay quiet', async () => {
  desktop.handle('screen_consent_answer', () => {
    throw new Error('state not managed');
  });
  const page = await openView(null, 'consent');
  const dialog = page.locator('[role="dialog"]');
  assert.equal(await page.textContent(`#${await dialog.getAttribute('aria-labelledby')}`), 'Let your phone see your slideshow screen?');
  assert.match(await page.textContent(`#${await dialog.getAttribute('aria-describedby')}`), /^Zuli sends a picture/);
  assert.deepEqual(await page.locator('button').allTextContents(), ["Don't allow", 'Allow']);
  await page.click('[data-action="deny"]');
  await page.click('[data-action="allow"]');
  await desktop.waitFor(() => argsOf('screen_consent_answer').length === 2, 'two answers');
  assert.deepEqual(argsOf('screen_consent_answer'), [{ allow: false }, { allow: true }]);
  await korean();
  assert.deepEqual(await page.locator('button').allTextContents(), ['허용 안 함', '허용']);
  assert.equal(await page.locator('[role="dialog"]').count(), 1, 'the view stays as it was');

  await openView(page, 'away-notice');
  assert.equal(await textOf(page, 'h2'), 'Remote access');
  await page.click('[data-action="ok"]');
  await desktop.waitFor(() => desktop.callsOf('away_notice_ok').length === 1, 'away_notice_ok');
  assert.deepEqual(desktop.errors, []);
});

test('the improvement question: busy while the answer travels, a refusal shows the failure line', async () => {
  const page = await openView(null, 'improve');
  const buttons = () => page.evaluate(() => [...document.querySelectorAll('.improve-button')].map((b) => [b.textContent, b.disabled]));
  const failure = () => textOf(page, '[role="alert"]');
  assert.deepEqual(await buttons(), [['No thanks', false], ['Allow', false]]);

  const first = desktop.hold('improve_answer');
  await page.click('[data-action="allow"]');
  assert.deepEqual((await first.called).args, { allow: true });
  assert.deepEqual(await buttons(), [['No thanks', true], ['Allow', true]]);
  await page.click('[data-action="no"]', { force: true });
  await page.click('[data-action="allow"]', { force: true });
  first.reject('unavailable');
  await roundTrip(page);
  assert.equal(desktop.callsOf('improve_answer').length, 1, 'clicks while busy do nothing');
  assert.equal(await failure(), "Couldn't save that. Check your connection and try again.");
  assert.deepEqual(await buttons(), [['No thanks', false], ['Allow', false]]);

  const second = desktop.hold('improve_answer');
  await page.click('[data-action="no"]');
  assert.deepEqual((await second.called).args, { allow: false });
  assert.equal(await failure(), null, 'a new answer clears the failure line');
  second.resolve(null);
  await roundTrip(page);
  assert.deepEqual(await buttons(), [['No thanks', false], ['Allow', false]]);
  assert.equal(await failure(), null);

  await page.click('[data-action="policy"]');
  await desktop.waitFor(() => desktop.callsOf('open_privacy_policy').length === 1, 'open_privacy_policy');
  // The window is fitted to the 420-pixel panel.
  await desktop.waitFor(() => desktop.sizes.length > 0, 'a fitted size');
  assert.equal(desktop.sizes.at(-1).width, 444);
});

test('approved phones: names as text, dates in both languages, removal and its failure line', async () => {
  const noonUtc = 1_700_049_600; // 15 November 2023, noon UTC: the same date in any time zone of the test machine
  let list = [
    { phone_id: 'p1', name: '<img src=x onerror="window.__pwned=1">Ann’s phone', approved_at: noonUtc },
    { phone_id: 'p2', name: 'B'.repeat(80), approved_at: noonUtc + 86_400 },
  ];
  desktop.handle('away_phones_list', () => list);
  const page = await openView(null, 'phones', ['away-phones-changed', 'phones-shown']);
  const rows = () =>
    page.evaluate(() => [...document.querySelectorAll('.phones-list li')].map((li) => [li.querySelector('.phones-name').textContent, li.querySelector('.phones-date').textContent]));
  await page.waitForSelector('.phones-list li');
  assert.equal(await textOf(page, 'h1'), 'Approved phones');
  assert.deepEqual(await rows(), [
    [list[0].name, 'Approved Nov 15, 2023'],
    ['B'.repeat(80), 'Approved Nov 16, 2023'],
  ]);
  assert.equal(await page.locator('.phones-list img').count(), 0);
  await korean();
  assert.deepEqual((await rows()).map((r) => r[1]), ['2023. 11. 15.에 승인', '2023. 11. 16.에 승인']);
  await desktop.emit('language-changed', { choice: 'en', lang: 'en' });

  // A failed removal keeps the list and shows the line, also across reloads.
  desktop.handle('away_phone_remove', () => {
    throw new Error('store locked');
  });
  await page.locator('.phones-list button').nth(1).click();
  await page.waitForSelector('[role="alert"]');
  assert.deepEqual(argsOf('away_phone_remove'), [{ phoneId: 'p2' }]);
  assert.equal(await textOf(page, '[role="alert"]'), "Couldn't remove it. Try again.");
  const loads = desktop.callsOf('away_phones_list').length;
  await desktop.emit('away-phones-changed');
  await desktop.emit('phones-shown');
  await desktop.waitFor(() => desktop.callsOf('away_phones_list').length === loads + 2, 'two reloads');
  await roundTrip(page);
  assert.equal(await page.locator('[role="alert"]').count(), 1);
  assert.equal((await rows()).length, 2);

  // A successful removal clears the line and reloads the list.
  desktop.handle('away_phone_remove', () => {
    list = list.slice(1);
    return null;
  });
  await page.locator('.phones-list button').first().click();
  await page.waitForFunction(() => document.querySelectorAll('.phones-list li').length === 1);
  assert.equal(await page.locator('[role="alert"]').count(), 0);

  // An empty list, or a failed load, shows the empty page.
  desktop.handle('away_phones_list', () => {
    throw new Error('unreadable');
  });
  await desktop.emit('phones-shown');
  await page.waitForSelector('.pairing-lead');
  assert.deepEqual(await page.locator('main p').allTextContents(), [
    'No phones yet.',
    'A phone is added here when you pair it with this Mac.',
  ]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(desktop.errors, []);
});

test('the viewing badge: the name as text, Stop only on a pointer click', async () => {
  const page = await openView(null, 'away-badge', ['away-badge']);
  const line = () => page.evaluate(() => {
    const el = document.querySelector('.away-badge-text');
    return [el.textContent, el.title];
  });
  assert.deepEqual(await line(), ['Viewed from ', 'Viewed from ']);
  const name = '<b>Ann</b> {phone} $& iPhone with a name far too long to fit in the badge';
  await desktop.emit('away-badge', { phone_name: name });
  assert.deepEqual(await line(), [`Viewed from ${name}`, `Viewed from ${name}`]);
  assert.equal(await page.locator('.away-badge b').count(), 0);
  const cut = await page.$eval('.away-badge-text', (el) => el.scrollWidth > el.clientWidth);
  assert.ok(cut, 'the long line is cut, not wrapped');
  await desktop.emit('away-badge', {});
  assert.deepEqual(await line(), ['Viewed from ', 'Viewed from ']);
  await desktop.emit('away-badge', { phone_name: null });
  assert.deepEqual(await line(), ['Viewed from ', 'Viewed from ']);

  const stop = page.locator('.away-badge-stop');
  assert.equal(await stop.getAttribute('tabindex'), '-1');
  // Keys never stop the viewing, even when the button has the focus somehow.
  await stop.focus();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await page.keyboard.press('Tab');
  await roundTrip(page);
  assert.equal(desktop.callsOf('away_stop').length, 0);
  // A mouse click does, and does not take the focus.
  await page.evaluate(() => document.activeElement?.blur());
  await stop.click();
  await desktop.waitFor(() => desktop.callsOf('away_stop').length === 1, 'away_stop');
  assert.equal(await page.evaluate(() => document.activeElement?.className ?? ''), '');

  await korean();
  await desktop.emit('away-badge', { phone_name: 'Pixel' });
  assert.deepEqual(await line(), ['Pixel에서 보는 중', 'Pixel에서 보는 중']);
  assert.equal(await textOf(page, '.away-badge-stop'), '중지');
});

test('the timings table: loading, the last 20 newest first, rounding, short ids, the error text', async () => {
  const first = desktop.hold('fetch_timings');
  const page = await openView(null, 'timings', ['timings-refresh']);
  await first.called;
  assert.equal(await textOf(page, 'main'), 'Loading…');

  const entries = Array.from({ length: 25 }, (_, i) => ({ utt_id: `utt-000${String(i + 1).padStart(3, '0')}`, asr_open: (i + 1) / 1000 }));
  entries[24] = { utt_id: 'u<i>', first_audio_at_relay: 0.0456, asr_open: '0.5', inserted: null, first_partial: 1.2, extra: 3 };
  first.resolve(entries);
  await page.waitForSelector('tbody tr');
  const table = () =>
    page.evaluate(() => ({
      head: [...document.querySelectorAll('thead th')].map((c) => c.textContent),
      rows: [...document.querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent)),
    }));
  let shown = await table();
  assert.deepEqual(shown.head, [
    'utterance', 'first_audio_at_relay', 'asr_open', 'first_partial', 'first_commit', 'segment_final',
    'segment_shown', 'release', 'final_transcript', 'preview_sent', 'card_ready', 'inserted',
  ]);
  assert.equal(shown.rows.length, 20);
  assert.deepEqual(shown.rows[0], ['u<i>', '46 ms', '', '1200 ms', '', '', '', '', '', '', '', '']);
  assert.deepEqual(shown.rows[1].slice(0, 3), ['000024', '', '24 ms']);
  assert.deepEqual(shown.rows[19].slice(0, 3), ['000006', '', '6 ms']);
  assert.equal(await page.locator('tbody i').count(), 0);

  // A failed refresh shows only the error's own text; the rows come back with the next answer.
  desktop.handle('fetch_timings', () => {
    throw new Error('relay debug off');
  });
  await desktop.emit('timings-refresh');
  await page.waitForSelector('.timings-error');
  assert.equal(await textOf(page, 'main'), 'relay debug off');
  assert.equal(await page.locator('table').count(), 0);

  desktop.handle('fetch_timings', () => []);
  await desktop.emit('timings-refresh');
  await page.waitForFunction(() => !document.querySelector('.timings-error'));
  assert.equal(await textOf(page, 'main'), 'No utterances yet.');
  await korean();
  assert.equal(await textOf(page, 'main'), '아직 받아쓴 글이 없어요.');
  desktop.handle('fetch_timings', () => [{ utt_id: 'abc', release: 0.25 }]);
  await desktop.emit('timings-refresh');
  await page.waitForSelector('tbody tr');
  shown = await table();
  assert.equal(shown.head[0], '받아쓰기');
  assert.deepEqual(shown.rows, [['abc', '', '', '', '', '', '', '250 ms', '', '', '', '']]);
  assert.deepEqual(desktop.errors, []);
});
