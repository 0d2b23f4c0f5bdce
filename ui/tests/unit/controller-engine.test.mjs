// The controller engine with a recording stand-in desktop: the order of state
// events, window calls, commands and messages to the phone for each road.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PendingUnlearns } from '../../src/controller/memory.js';
import { startWithFake } from './engine_support.mjs';

const U = 'u1';
const send = (msg) => ['send', msg];
const timing = (event, uttId = U) => send({ type: 'timing_mark', utt_id: uttId, event });
const review = (action, uttId = U) => send({ type: 'review', utt_id: uttId, action });
const state = (phase) => ['state', phase];
const live = (f, rev, frozen, rawTail = '') => f.phone('live_view', { utt_id: U, rev, frozen, raw_tail: rawTail });

// An utterance started with the probe's answer taken.
async function started(f, editable, uttId = U) {
  await f.phone('utt_started', { utt_id: uttId });
  await f.answer('probe_focus', { editable, trusted: true });
}

// An utterance typed live in full and inserted: closed "inserted".
async function inserted(f, text, uttId = U, lang = undefined) {
  await started(f, true, uttId);
  if (lang !== undefined) await f.phone('utt_words', { utt_id: uttId, lang });
  await f.phone('preview', { utt_id: uttId, original: text });
  await f.answer('type_text', 'typed');
  await f.phone('inserted', { utt_id: uttId, ok: true });
  f.news();
}

// A card open online for `text` with the word language known.
async function openCard(f, text) {
  await started(f, false);
  await f.phone('utt_words', { utt_id: U, lang: 'en' });
  await f.phone('preview', { utt_id: U, original: text });
  assert.equal(f.state.phase, 'reviewing');
  f.news();
}

test('a card opened online: bubble while the focus takes no typing, then the card in order', async () => {
  const f = await startWithFake();
  await f.phone('utt_started', { utt_id: U });
  assert.deepEqual(f.news(), [state('listening'), ['probe_focus', { uttId: U }]]);
  await f.answer('probe_focus', { editable: false, trusted: true });
  assert.deepEqual(f.news(), [state('listening'), ['window', 'bubble', true, false]]);

  // Live typing is tried all the same; the bubble's first live text is timed.
  await live(f, 1, 'Hello ', 'wor');
  assert.deepEqual(f.news(), [state('listening'), ['type_text', { uttId: U, text: 'Hello ' }], timing('segment_shown')]);
  await f.answer('type_text', 'no_focus');
  assert.deepEqual(f.news(), [state('listening')]);
  assert.equal(f.state.mode, 'card');

  await f.phone('preview', { utt_id: U, original: 'Hello world' });
  assert.deepEqual(f.news(), [
    ['set_fix_last_enabled', { enabled: true }],
    state('reviewing'),
    ['window', 'bubble', false, false],
    ['window', 'card', true, false],
    timing('card_ready'),
    ['window', 'card', true, true],
    review('discard'),
  ]);
  assert.equal(f.state.text, 'Hello world');
});

test('a card opened offline sends nothing until the link and the awaited preview return', async () => {
  const f = await startWithFake();
  await started(f, false);
  await live(f, 1, 'Hello');
  await f.fail('type_text', 'no runtime');
  f.news();
  await f.status('disconnected', 1006);
  assert.deepEqual(f.news(), [
    state('reviewing'),
    ['window', 'bubble', false, false],
    ['window', 'card', true, false],
    ['window', 'card', true, true],
  ]);
  assert.equal(f.state.awaitingPreview, true);
  await f.status('connected');
  assert.deepEqual(f.news(), [state('reviewing')]);
  await f.phone('preview', { utt_id: U, original: 'Hello there' });
  assert.deepEqual(f.news(), [['set_fix_last_enabled', { enabled: true }], state('reviewing'), review('discard')]);
  assert.equal(f.state.text, 'Hello there');

  // Escape on a card opened offline owes the discard until the link returns.
  await started(f, true, 'u2');
  await f.phone('preview', { utt_id: 'u2', original: 'One two' });
  await f.status('disconnected');
  await f.fail('type_text');
  f.news();
  await f.card('key', { key: 'Escape' });
  assert.deepEqual(f.news(), [state('closed'), ['window', 'card', false, false]]);
  await f.status('connected');
  assert.deepEqual(f.news(), [state('closed'), review('discard', 'u2')]);
});

test('live typing, a repair, the preview and the accept, with no window shown', async () => {
  const f = await startWithFake();
  await started(f, true);
  await live(f, 1, 'Hello ');
  await live(f, 2, 'Hello wor');
  await live(f, 3, 'Hello world');
  await live(f, 3, 'Other text');
  assert.deepEqual(f.news(), [
    state('listening'),
    ['probe_focus', { uttId: U }],
    state('listening'),
    state('listening'),
    ['type_text', { uttId: U, text: 'Hello ' }],
    state('listening'),
    state('listening'),
  ]);
  // Views that came while the call was under way are typed together.
  await f.answer('type_text', 'typed');
  assert.deepEqual(f.news(), [state('listening'), timing('segment_shown'), ['type_text', { uttId: U, text: 'world' }]]);
  await live(f, 4, 'Hello word there');
  await f.answer('type_text', 'typed');
  assert.deepEqual(f.news(), [state('listening'), state('listening'), ['type_text', { uttId: U, text: 'd there', erase: 2 }]]);
  await f.answer('type_text', 'typed');
  assert.equal(f.state.typed, 'Hello word there');

  await f.phone('preview', { utt_id: U, original: 'Hello word there, friend' });
  await f.answer('type_text', 'typed');
  await f.phone('do_insert', { utt_id: U });
  await f.phone('inserted', { utt_id: U, ok: true });
  assert.deepEqual(f.news(), [
    state('listening'),
    ['set_fix_last_enabled', { enabled: true }],
    state('finishing'),
    ['type_text', { uttId: U, text: ', friend' }],
    state('finishing'),
    review('accept'),
    state('closed'),
    timing('inserted'),
  ]);
  assert.deepEqual(f.state, {
    phase: 'closed',
    uttId: U,
    reason: 'inserted',
    last: { uttId: U, typed: 'Hello word there, friend', onCard: false },
  });
});

test('a preview that overtakes the focus answer and the first typing goes to the card; the late answers only trim it', async () => {
  const f = await startWithFake();
  await f.phone('utt_started', { utt_id: U });
  await live(f, 1, 'Dear team, ', 'the');
  await f.phone('preview', { utt_id: U, original: 'Dear team, the build is green.' });
  await f.answer('probe_focus', { editable: true, trusted: true });
  await f.answer('type_text', 'typed');
  assert.deepEqual(f.news(), [
    state('listening'),
    ['probe_focus', { uttId: U }],
    // Undecided without the focus answer counts as card-like: the live text is timed.
    state('listening'),
    ['type_text', { uttId: U, text: 'Dear team, ' }],
    timing('segment_shown'),
    ['set_fix_last_enabled', { enabled: true }],
    state('reviewing'),
    ['window', 'card', true, false],
    timing('card_ready'),
    ['window', 'card', true, true],
    review('discard'),
    // The typing under way when the card opened leaves only the rest on it.
    state('reviewing'),
  ]);
  assert.equal(f.state.typed, 'Dear team, ');
  assert.equal(f.state.text, 'the build is green.');
});

test('cancel with take-back: now, after the call under way, or refused', async () => {
  const cancel = async (f) => {
    await f.phone('user_cancel', { utt_id: U });
    await f.phone('inserted', { utt_id: U, ok: false, reason: 'discarded' });
  };
  const f = await startWithFake();
  await started(f, true);
  await live(f, 1, '0123456789');
  await f.answer('type_text', 'typed');
  f.news();
  await cancel(f);
  assert.deepEqual(f.news(), [state('listening'), state('closed'), ['take_back', { uttId: U, erase: 10 }]]);

  // A type call planned while the take-back runs waits for it.
  await started(f, true, 'u2');
  await f.phone('live_view', { utt_id: 'u2', rev: 1, frozen: 'Next' });
  assert.deepEqual(f.waiting('type_text'), []);
  await f.answer('take_back', 'typed');
  assert.deepEqual(f.waiting('type_text'), [{ uttId: 'u2', text: 'Next' }]);
  await f.answer('type_text', 'typed');

  // With a call under way the take-back follows its result.
  await started(f, true);
  await live(f, 1, 'abc');
  await cancel(f);
  f.news();
  assert.equal(f.state.takeBack, 'after_call');
  await f.answer('type_text', 'typed');
  assert.deepEqual(f.news(), [state('closed'), ['take_back', { uttId: U, erase: 3 }]]);
  await f.fail('take_back');
  assert.equal(f.state.last.typed, 'abc');

  // A line break is never erased by counting.
  await started(f, true);
  await live(f, 1, 'a\nb');
  await f.answer('type_text', 'typed');
  f.news();
  await cancel(f);
  assert.deepEqual(f.news(), [state('listening'), state('closed'), ['take_back_refused', { uttId: U, reason: 'unsafe' }]]);
});

test('remote keys: pressed at once, waiting for typing, refused on the card', async () => {
  const f = await startWithFake();
  const key = (seq, k) => f.phone('key_press', { seq, key: k });
  const result = (seq, k, rest) => ({ type: 'key_result', key: k, seq, ...rest });
  const cases = [
    ['back', 'press_key', 'pressed', { ok: true }],
    ['enter', 'press_enter', 'pressed', { ok: true, action: 'enter' }],
    ['enter', 'press_enter', 'clicked', { ok: true, action: 'click' }],
    ['enter', 'press_enter', 'weird', { ok: false, reason: 'failed' }],
    ['paste', 'press_key', 'target_gone', { ok: false, reason: 'target_gone' }],
    ['copy', 'press_copy', { outcome: 'pressed', text: '' }, { ok: true }],
    ['copy', 'press_copy', { outcome: 'pressed', text: 'abc' }, { ok: true, text: 'abc' }],
    ['forward', 'press_key', new Error('job panicked'), { ok: false, reason: 'failed' }],
  ];
  for (const [k, cmd, outcome, reply] of cases) {
    await key(7, k);
    if (outcome instanceof Error) await f.fail(cmd, outcome.message);
    else await f.answer(cmd, outcome);
    assert.deepEqual(f.sent(), [result(7, k, reply)], `${k} ${JSON.stringify(outcome)}`);
  }

  // While typing: one key waits, a second is answered at once, the wait ends after 2 500 ms.
  await started(f, true);
  await key(1, 'enter');
  await key(2, 'back');
  assert.deepEqual(f.sent(), [result(2, 'back', { ok: false, reason: 'still_typing' })]);
  f.timers.advance(2_499);
  assert.deepEqual(f.sent(), []);
  f.timers.advance(1);
  await f.event('noop');
  assert.deepEqual(f.sent(), [result(1, 'enter', { ok: false, reason: 'still_typing' })]);

  // A waiting key is pressed once typing ends, or refused when a card opened.
  await key(3, 'back');
  await f.phone('status', { utt_id: U, code: 'nothing_heard' });
  assert.deepEqual(f.waiting('press_key'), [{ key: 'back' }]);
  await f.answer('press_key', 'pressed');
  assert.deepEqual(f.sent(), [result(3, 'back', { ok: true })]);
  await started(f, false);
  await key(4, 'copy');
  await f.phone('preview', { utt_id: U, original: 'x' });
  assert.ok(f.sent().some((m) => m.type === 'key_result' && m.seq === 4 && m.reason === 'not_allowed'));
  await key(5, 'back');
  assert.deepEqual(f.sent(), [result(5, 'back', { ok: false, reason: 'not_allowed' })]);
  assert.deepEqual(f.timers.running, []);
});

test('remote clicks: made at once, merged while typing, dropped after 2 500 ms', async () => {
  const f = await startWithFake();
  const clicks = () => f.news().filter((e) => e[0] === 'pointer_click').length;
  await f.phone('pointer_click', { button: 'left' });
  assert.equal(clicks(), 1);
  await started(f, true);
  await f.phone('pointer_click', {});
  await f.phone('pointer_click', {});
  assert.equal(clicks(), 0);
  await f.phone('status', { utt_id: U, code: 'superseded' });
  assert.equal(clicks(), 1);

  await started(f, true, 'u2');
  await f.phone('pointer_click', {});
  f.timers.advance(2_500);
  await f.phone('status', { utt_id: 'u2', code: 'superseded' });
  assert.equal(clicks(), 0);
  assert.ok(!f.news().some((e) => e[0] === 'send'));
});

test('learn replies: screened by card number, late replies to undone learns withdraw the word', async () => {
  const f = await startWithFake();
  await openCard(f, 'we red it');
  const fixRed = async (meant) => {
    await f.card('fix_open', { span: { start: 3, end: 6 } });
    await f.card('fix_apply', { meant, remember: true });
  };
  await fixRed('read');
  assert.deepEqual(f.sent(), [{ type: 'term_learn', heard: 'red', meant: 'read', lang: 'en', req_id: `c1.${U}#1` }]);

  await f.phone('term_learned', { req_id: `c0.${U}#1`, ok: true, word_id: 'w0' });
  await f.phone('term_learned', { req_id: `${U}#1`, ok: true, word_id: 'w0' });
  assert.deepEqual(f.news(), []);
  await f.phone('term_learned', { req_id: `c1.${U}#1`, ok: true, word_id: 'w1', created: true });
  assert.equal(f.state.fix.last.learns[0].status, 'ok');
  await f.card('fix_undo');
  assert.deepEqual(f.sent(), [{ type: 'term_unlearn', word_id: 'w1', mishearing_id: null, remove_word: true }]);

  // Undone while pending, then the card closes: the reply arrives later.
  await fixRed('reed');
  await f.card('fix_undo');
  await f.card('key', { key: 'Escape' });
  f.news();
  await f.status('disconnected');
  await f.phone('term_learned', { req_id: `c1.${U}#2`, ok: true, word_id: 'w2', mishearing_id: 'm2', created: false });
  assert.deepEqual(f.sent(), []);
  await f.status('connected');
  assert.deepEqual(f.sent(), [{ type: 'term_unlearn', word_id: 'w2', mishearing_id: 'm2', remove_word: false }]);
  await f.phone('term_learned', { req_id: `c1.${U}#2`, ok: true, word_id: 'w2' });
  assert.deepEqual(f.news(), []);
});

test('unpairing forgets the unlearns owed to learns still pending', async () => {
  const f = await startWithFake();
  await openCard(f, 'we red it');
  await f.card('fix_open', { span: { start: 3, end: 6 } });
  await f.card('fix_apply', { meant: 'read', remember: true });
  await f.card('fix_undo');
  await f.event('unpaired');
  f.news();
  await f.phone('term_learned', { req_id: `c1.${U}#1`, ok: true, word_id: 'w1', created: true });
  assert.deepEqual(f.sent(), []);
});

test('pending unlearns keep the newest 64', () => {
  const set = new PendingUnlearns();
  set.add(Array.from({ length: 65 }, (_, i) => `c1.u#${i}`));
  assert.equal(set.size, 64);
  assert.equal(set.take('c1.u#0'), false);
  assert.equal(set.take('c1.u#1'), true);
});

test('fix-last reopens the last preview as a tray card over the closed state', async () => {
  const f = await startWithFake();
  await f.event('fix-last');
  assert.deepEqual(f.news(), []);
  // A language seen before the preview is not the preview's.
  await inserted(f, 'Hi there', U, 'ko');
  await f.event('fix-last');
  assert.deepEqual(f.news(), [state('reviewing'), ['window', 'card', true, false], ['window', 'card', true, true]]);
  assert.deepEqual(
    [f.state.source, f.state.text, f.state.lang, f.state.offline, f.state.under.reason],
    ['tray', 'Hi there', undefined, undefined, 'inserted'],
  );
  await f.card('key', { key: 'Escape' });
  assert.deepEqual(f.news(), [state('closed'), ['window', 'card', false, false]]);

  // The word language seen for the previewed utterance goes with it; offline shows.
  await f.phone('utt_started', { utt_id: 'u2' });
  await f.answer('probe_focus', { editable: true, trusted: true });
  await f.phone('preview', { utt_id: 'u2', original: 'Again' });
  await f.phone('utt_words', { utt_id: 'u2', lang: 'en' });
  await f.answer('type_text', 'typed');
  await f.phone('inserted', { utt_id: 'u2', ok: true });
  await f.status('paused');
  await f.event('fix-last');
  assert.deepEqual([f.state.text, f.state.lang, f.state.offline], ['Again', 'en', true]);
});

test('type-again and retype: refusals answered at once, outcomes reported', async () => {
  const f = await startWithFake();
  await started(f, true);
  f.news();
  await f.phone('type_again', { utt_id: 'u9', text: 'Again' });
  assert.deepEqual(f.news(), [send({ type: 'inserted', utt_id: 'u9', ok: false, reason: 'superseded' })]);
  await f.phone('status', { utt_id: U, code: 'nothing_heard' });
  await f.phone('type_again', { utt_id: 'u9', text: '\r\n\u0001' });
  assert.deepEqual(f.sent(), [{ type: 'inserted', utt_id: 'u9', ok: false, reason: 'paste_failed' }]);

  await f.phone('type_again', { utt_id: 'u9', text: 'Again\nplease' });
  assert.deepEqual(f.news(), [state('closed'), ['type_again', { uttId: 'u9', text: 'Again please' }]]);
  await f.phone('type_again', { utt_id: 'u9', text: 'twice' });
  assert.deepEqual(f.sent(), [{ type: 'inserted', utt_id: 'u9', ok: false, reason: 'superseded' }]);
  await f.event('fix-last');
  assert.deepEqual(f.news(), []);
  await f.answer('type_again', 'typed');
  assert.deepEqual(f.news(), [
    send({ type: 'inserted', utt_id: 'u9', ok: true }),
    ['set_fix_last_enabled', { enabled: true }],
    state('closed'),
  ]);
  assert.equal(f.state.reason, 'inserted');

  // Retype: the same text needs nothing; another text types only the change.
  await f.phone('retype', { utt_id: 'u9', text: 'Again please' });
  assert.deepEqual(f.news(), [send({ type: 'retyped', utt_id: 'u9', ok: true })]);
  await f.phone('retype', { utt_id: U, text: 'x' });
  assert.deepEqual(f.sent(), [{ type: 'retyped', utt_id: U, ok: false, reason: 'not_last' }]);
  await f.phone('retype', { utt_id: 'u9', text: 'Again, please!' });
  assert.deepEqual(f.news(), [state('closed'), ['retype_text', { uttId: 'u9', text: ', please!', erase: 7 }]]);
  await f.phone('retype', { utt_id: 'u9', text: 'Again' });
  assert.deepEqual(f.sent(), [{ type: 'retyped', utt_id: 'u9', ok: false, reason: 'failed' }]);
  await f.answer('retype_text', 'typed');
  assert.deepEqual(f.news(), [send({ type: 'retyped', utt_id: 'u9', ok: true }), state('closed')]);
  await f.event('fix-last');
  assert.equal(f.state.text, 'Again, please!');
  await f.card('key', { key: 'Escape' });

  // A failed type-again reports the reason and restores the state before it.
  const before = f.state;
  await f.phone('type_again', { utt_id: 'u10', text: 'More' });
  await f.answer('type_again', 'app_changed');
  assert.deepEqual(f.sent(), [{ type: 'inserted', utt_id: 'u10', ok: false, reason: 'target_gone' }]);
  assert.equal(f.state, before);
});

test('say-it: two starts arm twice with one timer; the timeout disarms', async () => {
  const f = await startWithFake();
  await openCard(f, 'we red it');
  await f.card('fix_open', { span: { start: 3, end: 6 } });
  await f.card('say_start', { meant: 'read' });
  assert.deepEqual(f.sent(), [{ type: 'practice_arm', armed: true }]);
  await f.card('say_start', { meant: 'read' });
  assert.deepEqual(f.sent(), [{ type: 'practice_arm', armed: true }]);
  assert.deepEqual(f.timers.running, [30_000]);
  f.timers.advance(30_000);
  await f.event('noop');
  assert.equal(f.state.fix.say.timedOut, true);
  assert.equal(f.state.fix.say.arm, 2);
  assert.deepEqual(f.sent(), [{ type: 'practice_arm', armed: false }]);
});

test('unpairing and stopping drop the waiting key without a reply', async () => {
  const f = await startWithFake();
  await inserted(f, 'Hi');
  await openCard(f, 'text');
  await f.phone('utt_started', { utt_id: 'u3' });
  await f.phone('key_press', { seq: 1, key: 'back' });
  await f.event('unpaired');
  await f.event('fix-last');
  assert.deepEqual(f.sent(), []);
  assert.deepEqual(f.timers.running, []);

  // A card closes on unpairing.
  await openCard(f, 'text');
  await f.event('unpaired');
  assert.deepEqual(f.news(), [state('closed'), ['window', 'card', false, false]]);
  assert.equal(f.state.reason, 'unpaired');

  await f.phone('utt_started', { utt_id: 'u4' });
  await f.phone('key_press', { seq: 2, key: 'back' });
  f.news();
  f.controller.stop();
  assert.equal(f.listeners.size, 0);
  assert.deepEqual(f.timers.running, []);
  await f.answer('probe_focus', { editable: true, trusted: true });
  assert.deepEqual(f.news(), []);
});

test('typing that fails moves the live text to the bubble, timed again; an accept owed offline goes out on return', async () => {
  const f = await startWithFake();
  await started(f, true);
  await live(f, 1, 'Hi ');
  f.news();
  await f.answer('type_text', 'app_changed');
  assert.deepEqual(f.news(), [state('listening'), ['window', 'bubble', true, false], timing('segment_shown')]);

  // The final text typed in full while the link was down closes "typed", owing the accept.
  await started(f, true, 'u2');
  await f.phone('preview', { utt_id: 'u2', original: 'Done' });
  await f.status('disconnected');
  await f.answer('type_text', 'typed');
  f.news();
  assert.deepEqual([f.state.phase, f.state.reason, f.state.owes], ['closed', 'typed', 'accept']);
  await f.status('connected');
  assert.deepEqual(f.news(), [state('closed'), review('accept', 'u2')]);
});
