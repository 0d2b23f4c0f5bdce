// The controller, bubble and card windows together against a scripted desktop:
// the desktop sends the phone's messages to the controller as "relay-message",
// the controller types through the commands and shows the windows it needs.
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

const U = 'utt-7';
const phone = (type, fields) => desktop.emitTo('controller', 'relay-message', { type, utt_id: U, ...fields });
const sent = () => desktop.callsOf('send_message', 'controller').map((c) => c.args.msg);
const sentOne = (match, what) => desktop.waitFor(() => sent().some((m) => Object.entries(match).every(([k, v]) => m[k] === v)), what);
const windowCalls = () => desktop.callsOf('set_window_visible').map((c) => [c.args.label, c.args.visible, c.args.focus]);
const rootHtml = (page) => page.evaluate(() => document.getElementById('root').innerHTML);

async function openWindows() {
  const controller = await desktop.open('controller');
  const bubble = await desktop.open('bubble');
  const card = await desktop.open('card');
  for (const event of ['relay-message', 'relay-status', 'fix-last', 'ui-event', 'unpaired']) {
    await desktop.listening(controller, event);
  }
  await desktop.listening(bubble, 'ui-state');
  await desktop.listening(card, 'ui-state');
  return { controller, bubble, card };
}

test('an utterance typed live into the focused field shows no window', async () => {
  desktop.handle('probe_focus', () => ({ editable: true, trusted: true }));
  desktop.handle('type_text', () => 'typed');
  const { bubble, card } = await openWindows();

  await phone('utt_started', {});
  await desktop.waitFor(() => desktop.callsOf('probe_focus').length === 1, 'the focus probe');
  await phone('live_view', { rev: 1, frozen: 'Dear team, ', raw_tail: 'the' });
  await desktop.waitFor(() => desktop.callsOf('type_text').length === 1, 'the first typing');
  await phone('preview', { original: 'Dear team, the build is green.' });
  await sentOne({ type: 'review', action: 'accept' }, 'the accept');
  await phone('inserted', { ok: true });
  await sentOne({ type: 'timing_mark', event: 'inserted' }, 'the inserted mark');

  assert.deepEqual(
    desktop.callsOf('type_text').map((c) => c.args),
    [
      { uttId: U, text: 'Dear team, ' },
      { uttId: U, text: 'the build is green.' },
    ],
  );
  assert.deepEqual(windowCalls(), []);
  assert.deepEqual(
    sent().map((m) => `${m.type} ${m.event ?? m.action}`),
    ['timing_mark segment_shown', 'review accept', 'timing_mark inserted'],
  );
  assert.equal(await rootHtml(bubble), '');
  assert.equal(await rootHtml(card), '');
  assert.deepEqual(desktop.errors, []);
});

test('typing that finds no focus falls back to the bubble, then the card', async () => {
  desktop.handle('probe_focus', () => ({ editable: true, trusted: true }));
  desktop.handle('type_text', () => 'no_focus');
  const { bubble, card } = await openWindows();

  await phone('utt_started', {});
  await phone('live_view', { rev: 1, frozen: 'Meet at ', raw_tail: 'noon' });
  await desktop.waitFor(() => windowCalls().length === 1, 'the bubble shown');
  assert.deepEqual(windowCalls(), [['bubble', true, false]]);
  await bubble.waitForFunction(() => document.querySelector('.bubble')?.textContent === 'Meet at noon');

  await phone('preview', { original: 'Meet at noon tomorrow.' });
  await desktop.waitFor(() => windowCalls().length === 4, 'the card shown and focused');
  assert.deepEqual(windowCalls(), [
    ['bubble', true, false],
    ['bubble', false, false],
    ['card', true, false],
    ['card', true, true],
  ]);
  await card.waitForFunction(() => document.querySelector('.card-text')?.textContent === 'Meet at noon tomorrow.');
  assert.equal(await rootHtml(bubble), '');
  assert.deepEqual(
    sent().map((m) => `${m.type} ${m.event ?? m.action}`),
    ['timing_mark segment_shown', 'timing_mark card_ready', 'review discard'],
  );

  // The card's Copy reaches the controller, which copies the text; Escape closes it.
  await card.locator('.card').focus();
  await card.keyboard.press('Enter');
  await desktop.waitFor(() => desktop.callsOf('copy_text').length === 1, 'the copy');
  assert.deepEqual(desktop.callsOf('copy_text')[0].args, { text: 'Meet at noon tomorrow.' });
  await card.keyboard.press('Escape');
  await desktop.waitFor(() => windowCalls().length === 5, 'the card hidden');
  assert.deepEqual(windowCalls()[4], ['card', false, false]);
  await card.waitForFunction(() => document.getElementById('root').innerHTML === '');
  assert.deepEqual(desktop.errors, []);
});
