import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  IDLE_STATE,
  isCardLike,
  isTypingLike,
  lastUtterance,
  nextUiState,
  screenRetype,
  screenTypeAgain,
} from '../../src/controller/reducer.js';
import { deepFreeze, local, phone, run } from './dictation_support.mjs';

const U = 'utt-1';
const listening = (over = {}) => ({
  phase: 'listening',
  uttId: U,
  rev: 0,
  frozen: '',
  rawTail: '',
  mode: 'undecided',
  typed: '',
  inflight: false,
  ...over,
});
const finishing = (over = {}) => ({ phase: 'finishing', uttId: U, typed: '', original: '', inflight: false, ...over });
const card = (over = {}) => ({ phase: 'reviewing', uttId: U, text: '', original: '', typed: '', discardSent: true, ...over });
const closed = (over = {}) => ({ phase: 'closed', uttId: U, reason: 'typed', ...over });
const last = (typed, onCard = false, uttId = U) => ({ uttId, typed, onCard });

const liveView = (rev, frozen, rawTail = '') => phone('live_view', { utt_id: U, rev, frozen, raw_tail: rawTail, window: 3 });
const preview = (original) => phone('preview', { utt_id: U, original, polished: 'ignored' });
const typed = (text, erased) => local('typed', erased ? { uttId: U, text, erased } : { uttId: U, text });
const typeFailed = local('type_failed', { uttId: U, reason: 'no_focus' });
const probe = (editable, trusted = editable) => local('focus_probe', { uttId: U, editable, trusted });
const userCancel = phone('user_cancel', { utt_id: U });
const discarded = phone('inserted', { utt_id: U, ok: false, reason: 'discarded' });
const insertedOk = phone('inserted', { utt_id: U, ok: true });
const offline = local('relay_offline');
const online = local('relay_online');
const key = (k) => local('key', { key: k });

const reduce = (state, inputs) => run(nextUiState, state, inputs);

function table(cases) {
  for (const { name, from, inputs, want } of cases) assert.deepEqual(reduce(from, inputs), want, name);
}

test('utt_started always starts listening afresh, carrying only what the same utterance typed', () => {
  table([
    { name: 'from idle', from: IDLE_STATE, inputs: [phone('utt_started', { utt_id: U })], want: listening() },
    {
      name: 'same utterance closed: its typed text carries over',
      from: closed({ last: last('abc') }),
      inputs: [phone('utt_started', { utt_id: U })],
      want: listening({ typed: 'abc' }),
    },
    {
      name: 'same utterance on a card: mode card',
      from: card({ typed: 'ab', text: 'cd', original: 'abcd' }),
      inputs: [phone('utt_started', { utt_id: U })],
      want: listening({ typed: 'ab', mode: 'card' }),
    },
    {
      name: 'same utterance listening: nothing else carries over',
      from: listening({ typed: 'x', mode: 'typing', lang: 'en', fixes: 2, userCancel: true, editableAtStart: true, rev: 9 }),
      inputs: [phone('utt_started', { utt_id: U })],
      want: listening({ typed: 'x' }),
    },
    {
      name: 'another utterance starts empty',
      from: closed({ last: last('abc') }),
      inputs: [phone('utt_started', { utt_id: 'utt-2' })],
      want: listening({ uttId: 'utt-2' }),
    },
  ]);
});

test('card-like and typing-like listening states', () => {
  assert.equal(isCardLike(listening()), true);
  assert.equal(isCardLike(listening({ editableAtStart: false })), true);
  assert.equal(isCardLike(listening({ editableAtStart: true })), false);
  assert.equal(isCardLike(listening({ mode: 'typing' })), false);
  assert.equal(isCardLike(listening({ mode: 'card', editableAtStart: true })), true);
  assert.equal(isTypingLike(listening({ mode: 'typing' })), true);
  assert.equal(isTypingLike(finishing()), true);
  assert.equal(isTypingLike(card()), false);
  assert.deepEqual(lastUtterance(listening({ typed: 'a', mode: 'card' })), last('a', true));
  assert.deepEqual(lastUtterance(card({ typed: 'a' })), last('a', true));
  assert.deepEqual(lastUtterance(finishing({ typed: 'a' })), last('a'));
  assert.equal(lastUtterance(IDLE_STATE), undefined);
});

test('live typing: tried whatever the probe says, coalesced while a call is under way', () => {
  table([
    {
      name: 'not editable: still typed live, and the first success switches to typing',
      from: listening(),
      inputs: [probe(false), liveView(1, 'Hello', ' wor'), typed('Hello')],
      want: listening({ editableAtStart: false, rev: 1, frozen: 'Hello', rawTail: ' wor', typed: 'Hello', mode: 'typing' }),
    },
    {
      name: 'editable but untrusted counts as not editable',
      from: listening(),
      inputs: [probe(true, false)],
      want: listening({ editableAtStart: false }),
    },
    {
      name: 'views during a call only update; the result types the newest frozen text next',
      from: listening({ rev: 1, frozen: 'Hi', inflight: true }),
      inputs: [liveView(2, 'Hi there'), liveView(3, 'Hi there you', ' a'), typed('Hi')],
      want: listening({ rev: 3, frozen: 'Hi there you', rawTail: ' a', typed: 'Hi', mode: 'typing', inflight: true }),
    },
    {
      name: 'a frozen text that shrank below the typed text needs no call',
      from: listening({ rev: 1, frozen: 'Hello there', typed: 'Hello there', mode: 'typing' }),
      inputs: [liveView(2, 'Hello')],
      want: listening({ rev: 2, frozen: 'Hello', typed: 'Hello there', mode: 'typing' }),
    },
  ]);
  const seen = deepFreeze(listening({ rev: 5, frozen: 'a' }));
  assert.equal(nextUiState(seen, liveView(5, 'other text')), seen, 'a view whose rev is not above is ignored');
  assert.equal(nextUiState(seen, liveView(4, 'other text')), seen);
  assert.equal(nextUiState(seen, phone('live_view', { utt_id: 'utt-2', rev: 9, frozen: 'x', raw_tail: '' })), seen);
});

test('live repairs: the last typed units are erased within three fixes, 40 units and safe text', () => {
  const typing = (typedText, over = {}) =>
    listening({ mode: 'typing', rev: 1, frozen: typedText, typed: typedText, ...over });
  const forty = 'y'.repeat(40);
  table([
    {
      name: 'differs in the last 3 typed units: erase 3, then type from the common prefix',
      from: typing('hello abc'),
      inputs: [liveView(2, 'hello xyz more')],
      want: typing('hello abc', { rev: 2, frozen: 'hello xyz more', inflight: true, erase: 3 }),
    },
    {
      name: 'the repair result counts one fix',
      from: typing('hello abc', { frozen: 'hello xyz more', inflight: true, erase: 3 }),
      inputs: [typed('xyz more', 3)],
      want: typing('hello xyz more', { fixes: 1 }),
    },
    {
      name: 'a fourth divergence goes to the bubble',
      from: typing('hello abc', { fixes: 3 }),
      inputs: [liveView(2, 'hello xyz')],
      want: typing('hello abc', { fixes: 3, rev: 2, frozen: 'hello xyz', mode: 'card', divergence: true }),
    },
    {
      name: 'a tail of exactly 40 units is repaired',
      from: typing(`a${forty}`),
      inputs: [liveView(2, 'ab')],
      want: typing(`a${forty}`, { rev: 2, frozen: 'ab', inflight: true, erase: 40 }),
    },
    {
      name: 'a tail of 41 units goes to the bubble',
      from: typing(`a${forty}y`),
      inputs: [liveView(2, 'ab')],
      want: typing(`a${forty}y`, { rev: 2, frozen: 'ab', mode: 'card', divergence: true }),
    },
    {
      name: 'card-like states never repair',
      from: listening({ editableAtStart: false, rev: 1, frozen: 'hello abc', typed: 'hello abc' }),
      inputs: [liveView(2, 'hello xyz')],
      want: listening({ editableAtStart: false, rev: 2, frozen: 'hello xyz', typed: 'hello abc', mode: 'card', divergence: true }),
    },
    {
      name: 'a failed repair call marks the divergence',
      from: typing('hello abc', { frozen: 'hello xyz', inflight: true, erase: 3 }),
      inputs: [typeFailed],
      want: typing('hello abc', { frozen: 'hello xyz', mode: 'card', typeFailed: true, divergence: true }),
    },
    {
      name: 'a failed plain call leaves the divergence alone',
      from: typing('hello', { frozen: 'hello there', inflight: true }),
      inputs: [typeFailed],
      want: typing('hello', { frozen: 'hello there', mode: 'card', typeFailed: true }),
    },
  ]);
  for (const tail of ['one\ntwo', 'cafe\u0301', 'ok 😀', 'x\u200by']) {
    const from = typing(`start ${tail}`);
    const got = reduce(from, [liveView(2, 'start different')]);
    assert.equal(got.mode, 'card', JSON.stringify(tail));
    assert.equal(got.divergence, true);
    assert.equal(got.inflight, false);
  }
});

test('a preview ends live typing in finishing, or in a card', () => {
  table([
    {
      name: 'extends what was typed: finishing types only the rest, then closes on inserted',
      from: listening({ mode: 'typing', rev: 1, frozen: 'Hello', typed: 'Hello', lang: 'en', fixes: 1 }),
      inputs: [preview('Hello world')],
      want: finishing({ typed: 'Hello', original: 'Hello world', inflight: true, lang: 'en', fixes: 1 }),
    },
    {
      name: 'typed to the end, accepted, inserted',
      from: finishing({ typed: 'Hello', original: 'Hello world', inflight: true }),
      inputs: [typed(' world'), phone('do_insert', { utt_id: U, text: 'Hello world' }), insertedOk],
      want: closed({ reason: 'inserted', last: last('Hello world') }),
    },
    {
      name: 'equal to what was typed: nothing left in flight',
      from: listening({ mode: 'typing', typed: 'Hi' }),
      inputs: [preview('Hi')],
      want: finishing({ typed: 'Hi', original: 'Hi' }),
    },
    {
      name: 'a call under way stays in flight',
      from: listening({ mode: 'typing', frozen: 'Hi you', typed: 'Hi', inflight: true }),
      inputs: [preview('Hi')],
      want: finishing({ typed: 'Hi', original: 'Hi', inflight: true }),
    },
    {
      name: 'diverged with nothing under way: finishing repairs',
      from: listening({ mode: 'typing', typed: 'the cat' }),
      inputs: [preview('the cap sat')],
      want: finishing({ typed: 'the cat', original: 'the cap sat', inflight: true, erase: 1 }),
    },
    {
      name: 'the finishing repair completes',
      from: finishing({ typed: 'the cat', original: 'the cap sat', inflight: true, erase: 1 }),
      inputs: [typed('p sat', 1)],
      want: finishing({ typed: 'the cap sat', original: 'the cap sat', fixes: 1 }),
    },
    {
      name: 'diverged while a call is under way: a card with the whole text',
      from: listening({ mode: 'typing', frozen: 'the cat sat', typed: 'the cat', inflight: true, lang: 'ko' }),
      inputs: [preview('a dog')],
      want: card({ typed: 'the cat', original: 'a dog', text: 'a dog', note: 'partly_typed', lang: 'ko' }),
    },
    {
      name: 'card-like with nothing typed: the card holds all of it, no note',
      from: listening({ editableAtStart: false, frozen: 'Hello' }),
      inputs: [preview('Hello there')],
      want: card({ original: 'Hello there', text: 'Hello there' }),
    },
    {
      name: 'a fourth divergence ends on the card, partly typed',
      from: listening({ mode: 'typing', rev: 1, frozen: 'hello abc', typed: 'hello abc', fixes: 3 }),
      inputs: [liveView(2, 'hello xyz'), preview('hello xyz')],
      want: card({ typed: 'hello abc', original: 'hello xyz', text: 'hello xyz', note: 'partly_typed' }),
    },
    {
      name: 'after a failed call the rest goes on the card',
      from: listening({ mode: 'card', typeFailed: true, typed: 'Hello', frozen: 'Hello there' }),
      inputs: [preview('Hello there')],
      want: card({ typed: 'Hello', original: 'Hello there', text: ' there' }),
    },
    {
      name: 'finishing: a result that diverges beyond repair opens the card',
      from: finishing({ typed: 'ab', original: 'abcd', inflight: true, fixes: 3, lang: 'en' }),
      inputs: [typed('x')],
      want: card({ typed: 'abx', original: 'abcd', text: 'abcd', note: 'partly_typed', lang: 'en' }),
    },
    {
      name: 'finishing: a failed call opens the card with the rest',
      from: finishing({ typed: 'ab', original: 'abcd', inflight: true, lang: 'en' }),
      inputs: [typeFailed],
      want: card({ typed: 'ab', original: 'abcd', text: 'cd', lang: 'en' }),
    },
    {
      name: 'finishing: a failed repair opens the card with everything',
      from: finishing({ typed: 'abx', original: 'abcd', inflight: true, erase: 1 }),
      inputs: [typeFailed],
      want: card({ typed: 'abx', original: 'abcd', text: 'abcd', note: 'partly_typed' }),
    },
  ]);
  const done = deepFreeze(finishing({ typed: 'a', original: 'ab', inflight: true }));
  for (const input of [liveView(9, 'x'), preview('zzz'), probe(true), online, local('unpaired'), phone('do_insert', { utt_id: U, text: 'ab' })]) {
    assert.equal(nextUiState(done, input), done, JSON.stringify(input));
  }
});

test('cancel with take-back erases safely typed text, or keeps it with a reason', () => {
  const ten = 'ten chars!';
  const cancel = [userCancel, discarded];
  table([
    {
      name: '10 typed units are taken back',
      from: listening({ mode: 'typing', typed: ten, frozen: ten }),
      inputs: cancel,
      want: closed({ reason: 'discarded', last: last(''), takeBack: { out: ten } }),
    },
    {
      name: 'a finishing utterance is taken back too, and the cancel survives the preview',
      from: listening({ mode: 'typing', typed: ten, frozen: ten }),
      inputs: [userCancel, preview(`${ten} more`), typed(' more'), discarded],
      want: closed({ reason: 'discarded', last: last(''), takeBack: { out: `${ten} more` } }),
    },
    {
      name: 'a line break is never erased',
      from: listening({ mode: 'typing', typed: 'one\ntwo' }),
      inputs: cancel,
      want: closed({ reason: 'discarded', last: last('one\ntwo'), kept: 'unsafe' }),
    },
    {
      name: 'more than 300 units is too long',
      from: finishing({ typed: 'x'.repeat(301), original: 'x'.repeat(301) }),
      inputs: cancel,
      want: closed({ reason: 'discarded', last: last('x'.repeat(301)), kept: 'too_long' }),
    },
    {
      name: 'a call under way: decided after it returns',
      from: listening({ mode: 'typing', typed: 'ab', frozen: 'abcd', inflight: true }),
      inputs: cancel,
      want: closed({ reason: 'discarded', last: last('ab'), takeBack: 'after_call' }),
    },
    {
      name: 'the call returns: all of it is taken back',
      from: closed({ reason: 'discarded', last: last('ab'), takeBack: 'after_call' }),
      inputs: [typed('cd')],
      want: closed({ reason: 'discarded', last: last(''), takeBack: { out: 'abcd' } }),
    },
    {
      name: 'the call fails: what was typed stays',
      from: closed({ reason: 'discarded', last: last('ab'), takeBack: 'after_call' }),
      inputs: [typeFailed],
      want: closed({ reason: 'discarded', last: last('ab'), kept: 'focus_lost' }),
    },
    {
      name: 'on the bubble: typed text is kept for the card',
      from: listening({ mode: 'card', typed: 'ab', divergence: true }),
      inputs: cancel,
      want: closed({ reason: 'discarded', last: last('ab', true), kept: 'card' }),
    },
    {
      name: 'on the bubble after a failed call: focus lost',
      from: listening({ mode: 'card', typed: 'ab', typeFailed: true }),
      inputs: cancel,
      want: closed({ reason: 'discarded', last: last('ab', true), kept: 'focus_lost' }),
    },
    {
      name: 'nothing typed: only closed',
      from: listening({ frozen: 'abc' }),
      inputs: cancel,
      want: closed({ reason: 'discarded', last: last('') }),
    },
    {
      name: 'a discard without user_cancel takes nothing back',
      from: listening({ mode: 'typing', typed: ten }),
      inputs: [discarded],
      want: closed({ reason: 'discarded', last: last(ten) }),
    },
    {
      name: 'take_back done',
      from: closed({ reason: 'discarded', last: last(''), takeBack: { out: ten } }),
      inputs: [local('take_back_done', { uttId: U, ok: true })],
      want: closed({ reason: 'discarded', last: last('') }),
    },
    {
      name: 'take_back failed: the typed text is known again',
      from: closed({ reason: 'discarded', last: last(''), takeBack: { out: ten } }),
      inputs: [local('take_back_done', { uttId: U, ok: false })],
      want: closed({ reason: 'discarded', last: last(ten) }),
    },
  ]);
});

test('other endings of a live utterance', () => {
  table([
    {
      name: 'a failed insert closes with its reason',
      from: listening({ typed: 'a' }),
      inputs: [phone('inserted', { utt_id: U, ok: false, reason: 'target_gone' })],
      want: closed({ reason: 'target_gone', last: last('a') }),
    },
    {
      name: 'without a reason: failed',
      from: finishing({ typed: 'a', original: 'ab' }),
      inputs: [phone('inserted', { utt_id: U, ok: false })],
      want: closed({ reason: 'failed', last: last('a') }),
    },
    { name: 'nothing heard', from: listening(), inputs: [phone('status', { utt_id: U, code: 'nothing_heard' })], want: closed({ reason: 'nothing_heard', last: last('') }) },
    { name: 'superseded', from: finishing(), inputs: [phone('status', { utt_id: U, code: 'superseded' })], want: closed({ reason: 'superseded', last: last('') }) },
    { name: 'recogniser unavailable', from: listening(), inputs: [phone('error', { code: 'asr_unavailable' })], want: closed({ reason: 'asr_unavailable', last: last('') }) },
    { name: 'utt_words sets the language', from: finishing(), inputs: [phone('utt_words', { utt_id: U, word_ids: [], lang: 'ko' })], want: finishing({ lang: 'ko' }) },
  ]);
  const live = deepFreeze(listening({ typed: 'a', lang: 'en' }));
  const unchanged = [
    insertedOk,
    phone('status', { code: 'nothing_heard' }),
    phone('status', { utt_id: U, code: 'desktop_online' }),
    phone('status', { utt_id: 'utt-2', code: 'superseded' }),
    phone('error', { code: 'other' }),
    phone('utt_words', { utt_id: U, word_ids: ['w'], lang: 'en' }),
    phone('key_press', { seq: 1, key: 'enter' }),
    phone('pointer_click', {}),
    phone('term_learned', { req_id: 'x', ok: true }),
    phone('practice_result', { utt_id: 'p', text: 'x' }),
    phone('something_new', { utt_id: U }),
    local('typed', { uttId: 'utt-2', text: 'x' }),
    local('unpaired'),
    online,
    key('Escape'),
    local('take_back_done', { uttId: U, ok: true }),
    local('copy'),
  ];
  for (const input of unchanged) assert.equal(nextUiState(live, input), live, JSON.stringify(input));
});

test('losing the relay: all typed closes, the rest becomes an offline card; late previews decide', () => {
  table([
    {
      name: 'listening, all typed: closed, awaiting the preview',
      from: listening({ mode: 'typing', frozen: 'Hello', typed: 'Hello' }),
      inputs: [offline],
      want: closed({ last: last('Hello'), awaitingPreview: true }),
    },
    {
      name: 'the late preview extends it: finishing',
      from: listening({ mode: 'typing', frozen: 'Hello', typed: 'Hello' }),
      inputs: [offline, online, preview('Hello world')],
      want: finishing({ typed: 'Hello', original: 'Hello world', inflight: true }),
    },
    {
      name: 'the late preview diverges: an online card',
      from: listening({ mode: 'typing', frozen: 'Hello', typed: 'Hello' }),
      inputs: [offline, preview('Yellow')],
      want: card({ typed: 'Hello', original: 'Yellow', text: 'Yellow', note: 'partly_typed' }),
    },
    {
      name: 'closed on the bubble with nothing: the preview only ends the wait',
      from: listening({ mode: 'card', frozen: '' }),
      inputs: [offline, preview('Hi')],
      want: closed({ last: last('', true) }),
    },
    {
      name: 'finishing, all typed: closed owing the accept, paid on relay_online',
      from: finishing({ typed: 'Hi', original: 'Hi' }),
      inputs: [offline],
      want: closed({ last: last('Hi'), owes: 'accept' }),
    },
    {
      name: 'relay_online drops what was owed',
      from: closed({ last: last('Hi'), owes: 'accept' }),
      inputs: [online],
      want: closed({ last: last('Hi') }),
    },
    {
      name: 'listening, partly typed: an offline card with the rest, awaiting the preview',
      from: listening({ mode: 'typing', frozen: 'Hello there', typed: 'Hello', inflight: true, lang: 'en' }),
      inputs: [offline],
      want: card({ typed: 'Hello', original: 'Hello there', text: ' there', offline: true, discardSent: false, lang: 'en', awaitingPreview: true }),
    },
    {
      name: 'diverged: an offline card with everything',
      from: listening({ mode: 'card', divergence: true, frozen: 'Hello', typed: 'Hello' }),
      inputs: [offline],
      want: card({ typed: 'Hello', original: 'Hello', text: 'Hello', note: 'partly_typed', offline: true, discardSent: false, awaitingPreview: true }),
    },
    {
      name: 'finishing, not all typed: an offline card without waiting',
      from: finishing({ typed: 'ab', original: 'abcd', inflight: true }),
      inputs: [offline],
      want: card({ typed: 'ab', original: 'abcd', text: 'cd', offline: true, discardSent: false }),
    },
    {
      name: 'an awaited preview equal to the typed text: finishing',
      from: card({ typed: 'Hello', original: 'Hello', text: '', offline: true, discardSent: false, awaitingPreview: true, lang: 'en' }),
      inputs: [preview('Hello')],
      want: finishing({ typed: 'Hello', original: 'Hello', lang: 'en' }),
    },
    {
      name: 'an awaited preview replaces the card text and comes online, keeping the edit',
      from: card({ typed: 'He', original: 'Hello', text: 'llo', offline: true, discardSent: false, awaitingPreview: true, editing: true, draft: 'llo!' }),
      inputs: [preview('Hello world')],
      want: card({ typed: 'He', original: 'Hello world', text: 'llo world', editing: true, draft: 'llo!' }),
    },
    {
      name: 'an awaited preview on a partly typed card keeps the whole text',
      from: card({ typed: 'He', original: 'Hex', text: 'Hex', note: 'partly_typed', offline: true, discardSent: false, awaitingPreview: true }),
      inputs: [preview('Hello')],
      want: card({ typed: 'He', original: 'Hello', text: 'Hello', note: 'partly_typed' }),
    },
    {
      name: 'relay back while awaiting: online, the discard still waits for the preview',
      from: card({ offline: true, discardSent: false, awaitingPreview: true }),
      inputs: [online],
      want: card({ discardSent: false, awaitingPreview: true }),
    },
    {
      name: 'relay back on an offline card: the discard is due',
      from: card({ offline: true, discardSent: false }),
      inputs: [online],
      want: card(),
    },
    { name: 'a card going offline', from: card(), inputs: [offline], want: card({ offline: true }) },
  ]);
  const open = deepFreeze(card({ text: 'x', original: 'x' }));
  assert.equal(nextUiState(open, preview('other')), open, 'a card not awaiting its preview ignores it');
  const shut = deepFreeze(closed({ last: last('Hi') }));
  assert.equal(nextUiState(shut, preview('Hi there')), shut);
  assert.equal(nextUiState(shut, offline), shut);
});

test('the card: keys, edits and copies', () => {
  const base = card({ text: 'the cat', original: 'the cat', lang: 'en' });
  table([
    { name: 'Enter copies', from: base, inputs: [key('Enter'), key('Enter')], want: { ...base, copies: 2 } },
    { name: 'copy copies and never closes', from: base, inputs: [local('copy')], want: { ...base, copies: 1 } },
    { name: 'Escape discards', from: base, inputs: [key('Escape')], want: closed({ reason: 'discarded', last: last('', true) }) },
    {
      name: 'Escape offline owes the discard',
      from: card({ typed: 'a', offline: true, discardSent: false }),
      inputs: [key('Escape')],
      want: closed({ reason: 'discarded', last: last('a', true), owes: 'discard' }),
    },
    {
      name: 'Escape while awaiting the preview keeps waiting',
      from: card({ offline: true, discardSent: false, awaitingPreview: true }),
      inputs: [key('Escape')],
      want: closed({ reason: 'discarded', last: last('', true), awaitingPreview: true }),
    },
    { name: 'e edits the text', from: base, inputs: [key('e')], want: { ...base, editing: true, draft: 'the cat' } },
    {
      name: 'edit, then Escape cancels the edit',
      from: base,
      inputs: [key('e'), local('edit', { text: 'the dog' }), key('Escape')],
      want: base,
    },
    {
      name: 'Enter while editing commits the draft and copies; the word change is offered',
      from: { ...base, fix: { n: 2, fixed: [{ start: 0, end: 3 }], asks: [], last: { before: 'x', span: { start: 0, end: 3 }, meant: 'the', learns: [] }, sent: [{ type: 'term_unlearn', word_id: 'w', mishearing_id: null, remove_word: false }] } },
      inputs: [key('e'), local('edit', { text: 'the dog.' }), key('Enter')],
      want: { ...base, text: 'the dog.', copies: 1, fix: { n: 2, fixed: [], asks: [{ heard: 'cat', meant: 'dog' }], sent: [{ type: 'term_unlearn', word_id: 'w', mishearing_id: null, remove_word: false }] } },
    },
    {
      name: 'four one-for-one word changes offer only the first three',
      from: card({ text: 'a b c d e f g h', original: 'a b c d e f g h', lang: 'en' }),
      inputs: [key('e'), local('edit', { text: 'a X c Y e Z g W' }), local('copy')],
      want: {
        ...card({ text: 'a X c Y e Z g W', original: 'a b c d e f g h', lang: 'en' }),
        copies: 1,
        fix: { n: 0, fixed: [], asks: [{ heard: 'b', meant: 'X' }, { heard: 'd', meant: 'Y' }, { heard: 'f', meant: 'Z' }] },
      },
    },
    {
      name: 'an offline card offers nothing after an edit',
      from: { ...base, offline: true, discardSent: false },
      inputs: [key('e'), local('edit', { text: 'the dog' }), local('copy')],
      want: { ...base, offline: true, discardSent: false, text: 'the dog', copies: 1 },
    },
    {
      name: 'committing an unchanged draft only ends the edit',
      from: base,
      inputs: [key('e'), local('copy')],
      want: { ...base, copies: 1 },
    },
  ]);
  const frozenBase = deepFreeze(base);
  for (const input of [key('x'), local('edit', { text: 'no' }), probe(true), typeFailed, insertedOk, local('take_back_done', { uttId: U, ok: true }), phone('status', { utt_id: U, code: 'desktop_offline' }), liveView(3, 'x'), userCancel]) {
    assert.equal(nextUiState(frozenBase, input), frozenBase, JSON.stringify(input));
  }
  const editing = deepFreeze({ ...base, editing: true, draft: 'x' });
  assert.equal(nextUiState(editing, key('e')), editing);
});

test('the card: closing messages, late typing results, tray cards and unpairing', () => {
  const under = closed({ uttId: 'utt-0', reason: 'inserted', last: last('old', false, 'utt-0') });
  table([
    { name: 'a discard for an online card leaves it open', from: card(), inputs: [discarded], want: card() },
    {
      name: 'a discard for an offline card closes it',
      from: card({ offline: true, discardSent: false }),
      inputs: [discarded],
      want: closed({ reason: 'discarded', last: last('', true) }),
    },
    { name: 'other failed inserts close it', from: card({ typed: 'a' }), inputs: [phone('inserted', { utt_id: U, ok: false, reason: 'target_elevated' })], want: closed({ reason: 'target_elevated', last: last('a', true) }) },
    { name: 'nothing heard closes it', from: card(), inputs: [phone('status', { utt_id: U, code: 'nothing_heard' })], want: closed({ reason: 'nothing_heard', last: last('', true) }) },
    { name: 'unpaired closes it', from: card(), inputs: [local('unpaired')], want: closed({ reason: 'unpaired', last: last('', true) }) },
    { name: 'a new language', from: card(), inputs: [phone('utt_words', { utt_id: U, word_ids: [], lang: 'zh' })], want: card({ lang: 'zh' }) },
    {
      name: 'a late result that completes the text closes it, owing the accept offline',
      from: card({ typed: 'ab', original: 'abcd', text: 'cd', offline: true, discardSent: false, fix: { n: 0, fixed: [], asks: [] } }),
      inputs: [typed('cd')],
      want: closed({ last: last('abcd'), owes: 'accept' }),
    },
    {
      name: 'online it just closes',
      from: card({ typed: 'ab', original: 'abcd', text: 'cd' }),
      inputs: [typed('cd')],
      want: closed({ last: last('abcd') }),
    },
    {
      name: 'a late partial result shortens the text and restarts the fixes',
      from: card({ typed: 'ab', original: 'abcd', text: 'cd', fix: { n: 1, fixed: [{ start: 0, end: 1 }], asks: [] } }),
      inputs: [typed('c')],
      want: card({ typed: 'abc', original: 'abcd', text: 'd' }),
    },
    {
      name: 'a late result that diverges marks the card',
      from: card({ typed: 'ab', original: 'abcd', text: 'cd' }),
      inputs: [typed('x')],
      want: card({ typed: 'abx', original: 'abcd', text: 'abcd', note: 'partly_typed' }),
    },
    {
      name: 'a tray card over a closed state: Escape goes back to it',
      from: under,
      inputs: [local('open_last', { uttId: 'utt-0', text: 'old text', lang: 'en', offline: false }), key('Escape')],
      want: under,
    },
    {
      name: 'a tray card from idle: Escape closes it',
      from: IDLE_STATE,
      inputs: [local('open_last', { uttId: U, text: 't', offline: true }), key('Escape')],
      want: closed({ reason: 'discarded', last: last('', true) }),
    },
  ]);
});

test('open_last opens a tray card only when nothing is under way', () => {
  const settled = closed({ reason: 'inserted', last: last('abc') });
  const open = local('open_last', { uttId: U, text: 'abc', lang: 'ko', offline: true });
  table([
    {
      name: 'from idle',
      from: IDLE_STATE,
      inputs: [local('open_last', { uttId: U, text: 'abc', offline: false })],
      want: card({ text: 'abc', original: 'abc', source: 'tray' }),
    },
    {
      name: 'over a closed state, offline',
      from: settled,
      inputs: [open],
      want: card({ text: 'abc', original: 'abc', source: 'tray', offline: true, lang: 'ko', under: settled }),
    },
  ]);
  const busy = [
    listening(),
    finishing(),
    card(),
    closed({ owes: 'accept' }),
    closed({ awaitingPreview: true }),
    closed({ retyping: { text: 'a', erase: 1, tail: 'a' } }),
    closed({ takeBack: 'after_call' }),
    closed({ typingAgain: 'x' }),
  ];
  for (const state of busy) {
    const frozen = deepFreeze(state);
    assert.equal(nextUiState(frozen, open), frozen, JSON.stringify(state));
  }
});

test('retype: refusals, the no-op answer, and the retype itself', () => {
  const done = closed({ reason: 'inserted', last: last('hello world') });
  const retype = (text, uttId = U) => phone('retype', { utt_id: uttId, text });
  const refusals = [
    ['from idle', IDLE_STATE, retype('x'), { ok: false, reason: 'not_last' }],
    ['while listening', listening({ typed: 'a' }), retype('x'), { ok: false, reason: 'not_last' }],
    ['text that went to the card', closed({ reason: 'discarded', last: last('a', true) }), retype('x'), { ok: false, reason: 'not_last' }],
    ['card text typed later', closed({ reason: 'typed', last: last('a', true) }), retype('x'), { ok: false, reason: 'not_last' }],
    ['another utterance', done, retype('x', 'utt-2'), { ok: false, reason: 'not_last' }],
    ['nothing typed', closed({ reason: 'typed', last: last('') }), retype('x'), { ok: false, reason: 'not_last' }],
    ['owing a review', closed({ reason: 'typed', last: last('a'), owes: 'accept' }), retype('x'), { ok: false, reason: 'not_last' }],
    ['during another retype', { ...done, retyping: { text: 'hello', erase: 6, tail: '' } }, retype('x'), { ok: false, reason: 'failed' }],
    ['unchanged after cleaning', done, retype('hello world'), { ok: true }],
    ['line breaks clean to the same text', done, retype('hello\n\nworld\u0007'), { ok: true }],
    ['an unsafe part to erase', closed({ reason: 'inserted', last: last('go 😀') }), retype('go now'), { ok: false, reason: 'failed' }],
    ['more than 300 units to erase', closed({ reason: 'inserted', last: last(`a${'x'.repeat(301)}`) }), retype('ab'), { ok: false, reason: 'too_long' }],
  ];
  for (const [name, state, message, answer] of refusals) {
    const frozen = deepFreeze(state);
    assert.deepEqual(screenRetype(frozen, message), answer, name);
    assert.equal(nextUiState(frozen, message), frozen, name);
  }
  assert.equal(screenRetype(done, retype('hello there')), null);
  table([
    {
      name: 'the retype erases after the common prefix and types the rest',
      from: done,
      inputs: [retype('hello there\n')],
      want: { ...done, retyping: { text: 'hello there ', erase: 5, tail: 'there ' } },
    },
    {
      name: 'exactly 300 units may be erased',
      from: closed({ reason: 'typed', last: last(`a${'x'.repeat(300)}`) }),
      inputs: [retype('ab')],
      want: closed({ reason: 'typed', last: last(`a${'x'.repeat(300)}`), retyping: { text: 'ab', erase: 300, tail: 'b' } }),
    },
    {
      name: 'typed: the new text is what was typed',
      from: { ...done, retyping: { text: 'hello there', erase: 5, tail: 'there' } },
      inputs: [local('retype_done', { uttId: U, outcome: 'typed' })],
      want: closed({ reason: 'inserted', last: last('hello there') }),
    },
    {
      name: 'failed: the old text stays',
      from: { ...done, retyping: { text: 'hello there', erase: 5, tail: 'there' } },
      inputs: [local('retype_done', { uttId: U, outcome: 'target_gone' })],
      want: done,
    },
  ]);
});

test('type-again: refusals, success and restoring the state before', () => {
  const again = (text, uttId = 'utt-9') => phone('type_again', { utt_id: uttId, text });
  const settled = closed({ reason: 'inserted', last: last('abc') });
  const refusals = [
    ['while listening', listening(), again('x'), 'superseded'],
    ['on a card', card(), again('x'), 'superseded'],
    ['owing a review', closed({ owes: 'discard' }), again('x'), 'superseded'],
    ['during a take-back', closed({ takeBack: { out: 'a' } }), again('x'), 'superseded'],
    ['during a retype', { ...settled, retyping: { text: 'a', erase: 1, tail: '' } }, again('x'), 'superseded'],
    ['during another type-again', closed({ typingAgain: 'a' }), again('x'), 'superseded'],
    ['empty', IDLE_STATE, again(''), 'paste_failed'],
    ['only line breaks and controls', settled, again('\n\r\n\u0001\u0085'), 'paste_failed'],
    ['only blanks after cleaning', IDLE_STATE, again(' \n\t '), 'paste_failed'],
  ];
  for (const [name, state, message, reason] of refusals) {
    const frozen = deepFreeze(state);
    assert.deepEqual(screenTypeAgain(frozen, message), { ok: false, reason }, name);
    assert.equal(nextUiState(frozen, message), frozen, name);
  }
  const fromIdle = { phase: 'closed', uttId: 'utt-9', reason: 'typing_again', last: last('', false, 'utt-9'), typingAgain: 'one two' };
  table([
    { name: 'from idle', from: IDLE_STATE, inputs: [again('one\r\ntwo')], want: fromIdle },
    { name: 'failure from idle returns to idle', from: IDLE_STATE, inputs: [again('one two'), local('type_again_done', { uttId: 'utt-9', outcome: 'failed' })], want: IDLE_STATE },
    {
      name: 'from a closed state, kept for a failure',
      from: settled,
      inputs: [again('x')],
      want: { phase: 'closed', uttId: 'utt-9', reason: 'typing_again', last: last('', false, 'utt-9'), typingAgain: 'x', beforeAgain: settled },
    },
    { name: 'failure restores it', from: settled, inputs: [again('x'), local('type_again_done', { uttId: 'utt-9', outcome: 'no_focus' })], want: settled },
    {
      name: 'typed: closed inserted with the text',
      from: settled,
      inputs: [again('x'), local('type_again_done', { uttId: 'utt-9', outcome: 'typed' })],
      want: { phase: 'closed', uttId: 'utt-9', reason: 'inserted', last: last('x', false, 'utt-9') },
    },
  ]);
  const pending = deepFreeze(fromIdle);
  assert.equal(nextUiState(pending, local('type_again_done', { uttId: 'utt-8', outcome: 'typed' })), pending);
});

test('typing results in a closed state extend what was typed for its utterance', () => {
  table([
    { name: 'same utterance', from: closed({ last: last('ab'), awaitingPreview: true }), inputs: [typed('cd')], want: closed({ last: last('abcd'), awaitingPreview: true }) },
  ]);
  const other = deepFreeze(closed({ last: last('ab', false, 'utt-0') }));
  assert.equal(nextUiState(other, typed('cd')), other);
  assert.equal(nextUiState(other, local('unpaired')), other);
});

test('word-fix inputs reach the card only', () => {
  const base = card({ uttId: U, text: 'the cat sat', original: 'the cat sat', lang: 'en' });
  const opened = reduce(base, [local('fix_open', { span: { start: 4, end: 7 } })]);
  assert.deepEqual(opened.fix, { n: 0, fixed: [], asks: [], open: { start: 4, end: 7 } });
  const fixed = reduce(opened, [local('fix_apply', { meant: 'dog', remember: true })]);
  assert.equal(fixed.text, 'the dog sat');
  assert.equal(fixed.fix.last.learns[0].reqId, `${U}#1`);
  // A say left without an open span is dropped by the controller.
  const saying = reduce(opened, [local('say_start', { meant: 'dog' }), local('fix_close')]);
  assert.deepEqual(saying.fix, { n: 1, fixed: [], asks: [] });
  const live = deepFreeze(listening());
  assert.equal(nextUiState(live, local('fix_open', { span: { start: 0, end: 1 } })), live);
  assert.equal(nextUiState(live, local('say_timeout', { arm: 1 })), live);
});
