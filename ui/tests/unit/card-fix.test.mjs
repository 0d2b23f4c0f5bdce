import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dropStraySay, reduceFix } from '../../src/card/fix.js';
import { canRemember, sameWord, stripEdgePunctuation, wordDiffPairs } from '../../src/card/words.js';
import { deepFreeze, local, phone, run } from './dictation_support.mjs';

const card = (over = {}) => ({
  phase: 'reviewing',
  uttId: 'u',
  text: 'the cat sat',
  original: 'the cat sat',
  typed: '',
  discardSent: true,
  lang: 'en',
  ...over,
});
const fix = (over = {}) => ({ n: 0, fixed: [], asks: [], ...over });
const span = (start, end) => ({ start, end });
const pending = (n, heard, meant) => ({ reqId: `u#${n}`, heard, meant, status: 'pending' });
const unlearn = (wordId, mishearingId, removeWord) => ({ type: 'term_unlearn', word_id: wordId, mishearing_id: mishearingId, remove_word: removeWord });

const open = (start, end) => local('fix_open', { span: span(start, end) });
const apply = (meant, remember = true) => local('fix_apply', { meant, remember });
const learned = (n, fields) => phone('term_learned', { req_id: `u#${n}`, ...fields });
const practice = (uttId, text) => phone('practice_result', { utt_id: uttId, text });

// The controller drops a say left without an open span after every step.
const reduce = (from, inputs) => run((c, input) => dropStraySay(reduceFix(c, input)), from, inputs);

test('fix_open takes a span inside the text that shares no unit with a fixed span', () => {
  const withFixed = card({ fix: fix({ fixed: [span(4, 7)] }) });
  const cases = [
    ['a word', card(), open(4, 7), span(4, 7)],
    ['two neighbouring words', card(), open(0, 7), span(0, 7)],
    ['bordering a fixed word after it', withFixed, open(7, 11), span(7, 11)],
    ['bordering a fixed word before it', withFixed, open(0, 4), span(0, 4)],
    ['overlapping a fixed word', withFixed, open(6, 9), undefined],
    ['covering a fixed word', withFixed, open(0, 11), undefined],
    ['starting below 0', card(), open(-1, 3), undefined],
    ['ending beyond the text', card(), open(8, 12), undefined],
    ['empty', card(), open(3, 3), undefined],
    ['reversed', card(), open(5, 3), undefined],
    ['not integers', card(), local('fix_open', { span: { start: '1', end: 2 } }), undefined],
    ['no span', card(), local('fix_open', {}), undefined],
  ];
  for (const [name, from, input, want] of cases) {
    const frozen = deepFreeze(from);
    const got = reduceFix(frozen, input);
    if (want === undefined) assert.equal(got, frozen, name);
    else assert.deepEqual(got.fix.open, want, name);
  }
  const saying = card({ fix: fix({ n: 1, open: span(4, 7), say: { step: 'listening', meant: 'dog', arm: 1 } }) });
  assert.deepEqual(reduce(saying, [open(8, 11)]).fix, fix({ n: 1, open: span(8, 11) }), 'a new span ends the say');
  assert.deepEqual(reduce(card({ fix: fix({ open: span(4, 7) }) }), [local('fix_close')]).fix, fix());
});

test('fix_apply replaces the span, shifts later fixed spans and makes a learn request', () => {
  const text = 'a cat and a dog';
  const table = [
    {
      name: 'remembered: the learn request carries the card id and the counter',
      from: card({ text, fix: fix({ n: 4, fixed: [span(12, 15)], open: span(2, 5) }) }),
      input: apply('kitten'),
      want: card({
        text: 'a kitten and a dog',
        fix: fix({
          n: 5,
          fixed: [span(15, 18), span(2, 8)],
          last: { before: text, span: span(2, 8), meant: 'kitten', learns: [pending(5, 'cat', 'kitten')] },
        }),
      }),
    },
    {
      name: 'not remembered: fixed here only',
      from: card({ text, fix: fix({ open: span(2, 5) }) }),
      input: apply('cow', false),
      want: card({ text: 'a cow and a dog', fix: fix({ fixed: [span(2, 5)], last: { before: text, span: span(2, 5), meant: 'cow', learns: [] } }) }),
    },
    {
      name: 'no language: no learn',
      from: card({ text, lang: undefined, fix: fix({ open: span(2, 5) }) }),
      input: apply('cow'),
      want: card({ text: 'a cow and a dog', lang: undefined, fix: fix({ fixed: [span(2, 5)], last: { before: text, span: span(2, 5), meant: 'cow', learns: [] } }) }),
    },
    {
      name: 'after an emoji: offsets count code units',
      from: card({ text: '😀 cat sat', fix: fix({ open: span(3, 6) }) }),
      input: apply('dog', false),
      want: card({ text: '😀 dog sat', fix: fix({ fixed: [span(3, 6)], last: { before: '😀 cat sat', span: span(3, 6), meant: 'dog', learns: [] } }) }),
    },
  ];
  for (const { name, from, input, want } of table) assert.deepEqual(reduce(from, [input]), want, name);

  const offline = reduce(card({ offline: true, discardSent: false, fix: fix({ open: span(4, 7) }) }), [apply('dog')]);
  assert.deepEqual(offline.fix.last.learns, [], 'an offline card fixes here only');
  const unchanged = [
    ['the same word', card({ fix: fix({ open: span(4, 7) }) }), apply('cat')],
    ['blank', card({ fix: fix({ open: span(4, 7) }) }), apply('  ')],
    ['no open span', card(), apply('dog')],
    ['while editing', card({ editing: true, fix: fix({ open: span(4, 7) }) }), apply('dog')],
  ];
  for (const [name, from, input] of unchanged) {
    const frozen = deepFreeze(from);
    assert.equal(reduceFix(frozen, input), frozen, name);
  }
});

test('the 50-code-point limit: longer words are fixed but not remembered', () => {
  const learnsFor = (meant) => reduce(card({ fix: fix({ open: span(4, 7) }) }), [apply(meant)]).fix.last.learns;
  assert.equal(learnsFor('가'.repeat(50)).length, 1);
  assert.equal(learnsFor('가'.repeat(51)).length, 0);
  assert.equal(learnsFor('😀'.repeat(50)).length, 1, '50 code points in 100 code units');
  assert.equal(learnsFor('😀'.repeat(51)).length, 0);
  assert.equal(canRemember(' cat ', 'cat'), false);
  assert.equal(canRemember('cat', 'Cat'), true);
  assert.equal(canRemember('', 'x'), false);
});

test('learn replies, undo and only-here produce the right unlearns', () => {
  const fixedCard = reduce(card({ fix: fix({ n: 1, open: span(4, 7) }) }), [apply('dog')]);
  assert.deepEqual(fixedCard.fix.last.learns, [pending(2, 'cat', 'dog')]);
  const okReply = learned(2, { ok: true, word_id: 'w9', created: true });

  const answered = reduce(fixedCard, [okReply]);
  assert.deepEqual(answered.fix.last.learns, [{ ...pending(2, 'cat', 'dog'), status: 'ok', wordId: 'w9', mishearingId: null, created: true }]);
  const failed = reduce(fixedCard, [learned(2, { ok: false, code: 'too_many_words' })]);
  assert.deepEqual(failed.fix.last.learns, [{ ...pending(2, 'cat', 'dog'), status: 'failed', code: 'too_many_words' }]);

  const undoneAfter = reduce(answered, [local('fix_undo')]);
  assert.equal(undoneAfter.text, 'the cat sat');
  assert.deepEqual(undoneAfter.fix.fixed, []);
  assert.equal(undoneAfter.fix.last.undone, true);
  assert.deepEqual(undoneAfter.fix.sent, [unlearn('w9', null, true)]);

  const undoneBefore = reduce(fixedCard, [local('fix_undo')]);
  assert.deepEqual(undoneBefore.fix.undoing, ['u#2']);
  assert.equal(undoneBefore.fix.sent, undefined);
  const lateOk = reduce(undoneBefore, [learned(2, { ok: true, word_id: 'w9', mishearing_id: 'm3', created: false })]);
  assert.equal(lateOk.fix.undoing, undefined);
  assert.deepEqual(lateOk.fix.sent, [unlearn('w9', 'm3', false)]);
  const lateFail = reduce(undoneBefore, [learned(2, { ok: false, code: 'duplicate' })]);
  assert.equal(lateFail.fix.undoing, undefined);
  assert.equal(lateFail.fix.sent, undefined);

  const offlineUndo = reduce({ ...answered, offline: true, discardSent: false }, [local('fix_undo')]);
  assert.deepEqual(offlineUndo.fix.owed, [unlearn('w9', null, true)]);
  const back = reduce(offlineUndo, [local('relay_online')]);
  assert.equal(back.fix.owed, undefined);
  assert.deepEqual(back.fix.sent, [unlearn('w9', null, true)]);

  const here = reduce(answered, [local('fix_only_here')]);
  assert.equal(here.text, 'the dog sat');
  assert.deepEqual(here.fix.last.learns, []);
  assert.equal(here.fix.last.onlyHere, true);
  assert.deepEqual(here.fix.sent, [unlearn('w9', null, true)]);
  const frozenHere = deepFreeze(here);
  assert.equal(reduceFix(frozenHere, local('fix_only_here')), frozenHere, 'nothing left to withdraw');

  const frozenUndone = deepFreeze(undoneAfter);
  assert.equal(reduceFix(frozenUndone, local('fix_undo')), frozenUndone, 'undo acts once');
  assert.equal(reduceFix(frozenUndone, learned(7, { ok: true, word_id: 'x' })), frozenUndone, 'an unknown reply changes nothing');

  const lost = reduce(fixedCard, [local('relay_offline')]);
  assert.deepEqual(lost.fix.last.learns, [{ ...pending(2, 'cat', 'dog'), status: 'failed', code: 'unavailable' }]);
});

test('undo restores the text and moves later fixed spans back', () => {
  const from = card({ text: 'a cat and a dog', fix: fix({ open: span(12, 15) }) });
  const both = reduce(from, [apply('wolf', false), open(2, 5), apply('kitten', false)]);
  assert.equal(both.text, 'a kitten and a wolf');
  assert.deepEqual(both.fix.fixed, [span(15, 19), span(2, 8)]);
  const undone = reduce(both, [local('fix_undo')]);
  assert.equal(undone.text, 'a cat and a wolf');
  assert.deepEqual(undone.fix.fixed, [span(12, 16)]);
});

test('remember-questions after a free edit', () => {
  const asking = card({ fix: fix({ n: 2, asks: [{ heard: 'cat', meant: 'dog' }, { heard: 'sat', meant: 'sit' }] }) });
  const yes = reduce(asking, [local('ask_answer', { remember: true })]);
  assert.deepEqual(yes.fix, fix({
    n: 3,
    asks: [{ heard: 'sat', meant: 'sit' }],
    last: { before: 'the cat sat', span: span(0, 0), meant: 'dog', learns: [pending(3, 'cat', 'dog')] },
  }));
  const no = reduce(asking, [local('ask_answer', { remember: false })]);
  assert.deepEqual(no.fix, fix({ n: 2, asks: [{ heard: 'sat', meant: 'sit' }] }));
  const noLang = reduce({ ...asking, lang: undefined }, [local('ask_answer', { remember: true })]);
  assert.deepEqual(noLang.fix.asks, [{ heard: 'sat', meant: 'sit' }]);
  assert.equal(noLang.fix.last, undefined);
  const offline = deepFreeze({ ...asking, offline: true, discardSent: false });
  assert.equal(reduceFix(offline, local('ask_answer', { remember: true })), offline);
  const undone = reduce(yes, [learned(3, { ok: true, word_id: 'w1', created: false }), local('fix_undo')]);
  assert.equal(undone.text, 'the cat sat');
  assert.deepEqual(undone.fix.sent, [unlearn('w1', null, false)]);
});

test('say-it: heard, fix and remember, once more, and a still-misheard form', () => {
  const start = card({ fix: fix({ open: span(4, 7) }) });
  const heard = reduce(start, [local('say_start', { meant: ' dog ' }), practice('p1', 'Dug.')]);
  assert.deepEqual(heard.fix.say, { step: 'heard', meant: 'dog', arm: 1, uttId: 'p1', heard: 'Dug.' });

  const remembered = reduce(heard, [local('say_remember')]);
  assert.equal(remembered.text, 'the dog sat');
  assert.deepEqual(remembered.fix.open, span(4, 7), 'the panel stays open on the fixed word');
  assert.deepEqual(remembered.fix.last.learns, [pending(2, 'cat', 'dog'), pending(3, 'Dug', 'dog')]);
  assert.deepEqual(remembered.fix.say, { step: 'heard', meant: 'dog', arm: 1, uttId: 'p1', heard: 'Dug.', remembered: true });

  const again = reduce(remembered, [local('say_start', { meant: 'dog' })]);
  assert.deepEqual(again.fix.say, { step: 'checking', meant: 'dog', arm: 4, remembered: true, seen: ['p1'] });
  const frozenAgain = deepFreeze(again);
  assert.equal(reduceFix(frozenAgain, practice('p1', 'late')), frozenAgain, 'an earlier attempt\'s result is ignored');

  const still = reduce(again, [practice('p2', 'dag')]);
  assert.equal(still.fix.say.step, 'checked');
  assert.equal(still.fix.say.ok, false);
  assert.deepEqual(still.fix.last.learns.at(-1), pending(5, 'dag', 'dog'));
  const right = reduce(still, [practice('p2', 'Dog!')]);
  assert.equal(right.fix.say.ok, true);
  assert.equal(right.fix.say.heard, 'Dog!');
  const checkedOk = reduce(again, [practice('p2', 'dog')]);
  assert.equal(checkedOk.fix.say.ok, true);
  assert.equal(checkedOk.fix.last.learns.length, 2, "heard right: nothing more to learn");
});

test('say-it: the word already reads right, refusals, timeouts, failures and cancels', () => {
  const start = card({ fix: fix({ open: span(4, 7) }) });
  // The card already reads "cat"; the phone heard "cut": remember that form only.
  const already = reduce(start, [local('say_start', { meant: 'cat' }), practice('p1', 'cut'), local('say_remember')]);
  assert.equal(already.text, 'the cat sat');
  assert.deepEqual(already.fix.last, { before: 'the cat sat', span: span(4, 7), meant: 'cat', learns: [pending(2, 'cut', 'cat')] });
  const heardRight = deepFreeze(reduce(start, [local('say_start', { meant: 'cat' }), practice('p1', 'Cat.')]));
  assert.equal(reduceFix(heardRight, local('say_remember')), heardRight, 'nothing to fix and nothing to learn');
  const nothingHeard = deepFreeze(reduce(start, [local('say_start', { meant: 'dog' }), practice('p1', '  ')]));
  assert.equal(reduceFix(nothingHeard, local('say_remember')), nothingHeard);

  for (const [name, from, meant] of [
    ['no open span', card(), 'dog'],
    ['blank', start, ' '],
    ['offline', { ...start, offline: true, discardSent: false }, 'dog'],
    ['no language', { ...start, lang: undefined }, 'dog'],
  ]) {
    const frozen = deepFreeze(from);
    assert.equal(reduceFix(frozen, local('say_start', { meant })), frozen, name);
  }

  const waiting = reduce(start, [local('say_start', { meant: 'dog' })]);
  const frozenWaiting = deepFreeze(waiting);
  assert.equal(reduceFix(frozenWaiting, local('say_timeout', { arm: 9 })), frozenWaiting, 'another arm\'s timer');
  const timedOut = reduce(waiting, [local('say_timeout', { arm: 1 })]);
  assert.equal(timedOut.fix.say.timedOut, true);
  const late = reduce(timedOut, [practice('p1', 'dog')]);
  assert.deepEqual(late.fix.say, { step: 'heard', meant: 'dog', arm: 1, uttId: 'p1', heard: 'dog' }, 'a late result is still taken');

  const asr = reduce(waiting, [phone('error', { code: 'asr_unavailable' })]);
  assert.deepEqual(asr.fix.say, { step: 'listening', meant: 'dog', arm: 1, timedOut: true, failed: true });
  const lost = reduce(waiting, [local('relay_offline')]);
  assert.deepEqual(lost.fix.say, asr.fix.say);

  const cancelled = reduce(waiting, [local('say_cancel')]);
  assert.deepEqual(cancelled.fix, fix({ n: 1, open: span(4, 7) }), 'back to the input');
  const rememberedCancel = reduce(start, [local('say_start', { meant: 'dog' }), practice('p1', 'dug'), local('say_remember'), local('say_cancel')]);
  assert.equal(rememberedCancel.fix.open, undefined, 'the panel closes');
  assert.equal(rememberedCancel.fix.say, undefined);
});

test('while editing only the relay and say inputs act', () => {
  const editing = deepFreeze(card({ editing: true, draft: 'x', fix: fix({ n: 1, open: span(4, 7), say: { step: 'listening', meant: 'dog', arm: 1 } }) }));
  for (const input of [open(0, 3), local('fix_close'), local('fix_undo'), local('say_cancel'), local('say_start', { meant: 'x' })]) {
    assert.equal(reduceFix(editing, input), editing, JSON.stringify(input));
  }
  assert.equal(reduceFix(editing, local('say_timeout', { arm: 1 })).fix.say.timedOut, true);
  assert.equal(reduceFix(editing, local('relay_offline')).fix.say.failed, true);
});

test('word rules', () => {
  assert.equal(stripEdgePunctuation('“(Hello!)”'), 'Hello');
  assert.equal(stripEdgePunctuation("don't."), "don't");
  assert.equal(stripEdgePunctuation('<b>'), 'b');
  assert.equal(stripEdgePunctuation('...'), '');
  assert.equal(sameWord(' Dog. ', 'dog'), true);
  assert.equal(sameWord('dog', 'dogs'), false);
});

test('wordDiffPairs: one word for one word, between kept words', () => {
  const cases = [
    ['one changed word, with a full stop after it', 'the cat sat', 'the dog. sat', [{ heard: 'cat', meant: 'dog' }]],
    ['at the end with punctuation', 'I saw the cat', 'I saw the dog.', [{ heard: 'cat', meant: 'dog' }]],
    ['two neighbouring words at once', 'the cat sat down', 'the dog sit down', []],
    ['a word added', 'the cat', 'the big cat', []],
    ['a word removed', 'the big cat', 'the cat', []],
    ['only punctuation changed', 'the cat', 'the cat.', []],
    ['several, in order', 'a b c d e f g h', 'a X c Y e Z g W', [{ heard: 'b', meant: 'X' }, { heard: 'd', meant: 'Y' }, { heard: 'f', meant: 'Z' }, { heard: 'h', meant: 'W' }]],
    ['whitespace runs do not matter', '  the\n cat ', 'the   cow', [{ heard: 'cat', meant: 'cow' }]],
    ['the first word', 'cat sat', 'dog sat', [{ heard: 'cat', meant: 'dog' }]],
    ['a word too long to remember', 'a cat', `a ${'x'.repeat(51)}`, []],
    ['on a tie the old list advances first', 'new york city', 'york new', [{ heard: 'city', meant: 'new' }]],
    ['empty texts', '', '', []],
  ];
  for (const [name, before, after, want] of cases) assert.deepEqual(wordDiffPairs(before, after), want, name);
});
