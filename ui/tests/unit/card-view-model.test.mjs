import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cardSegments, fixLine, fixPanelRules, sayDisplay, trimmedSpan } from '../../src/card/view_model.js';

const seg = (kind, start, end, text) => ({ kind, start, end, text });

test('card text segments cover the text; bad fixed spans show as plain words', () => {
  const text = 'a 😀b  cd';
  const cases = [
    ['no fixed spans', [], [seg('word', 0, 1, 'a'), seg('space', 1, 2, ' '), seg('word', 2, 5, '😀b'), seg('space', 5, 7, '  '), seg('word', 7, 9, 'cd')]],
    // A fixed span after an emoji counts code units.
    ['fixed after an emoji, out of order', [{ start: 7, end: 9 }, { start: 4, end: 5 }], [
      seg('word', 0, 1, 'a'), seg('space', 1, 2, ' '), seg('word', 2, 4, '😀'), seg('fixed', 4, 5, 'b'),
      seg('space', 5, 7, '  '), seg('fixed', 7, 9, 'cd'),
    ]],
    ['overlapping the previous accepted span is skipped', [{ start: 0, end: 5 }, { start: 4, end: 9 }], [
      seg('fixed', 0, 5, 'a 😀b'), seg('space', 5, 7, '  '), seg('word', 7, 9, 'cd'),
    ]],
    ['ending beyond the text is skipped', [{ start: 7, end: 10 }], cardSegments(text, [])],
    ['bordering spans are both taken', [{ start: 0, end: 1 }, { start: 1, end: 2 }], [
      seg('fixed', 0, 1, 'a'), seg('fixed', 1, 2, ' '), seg('word', 2, 5, '😀b'), seg('space', 5, 7, '  '), seg('word', 7, 9, 'cd'),
    ]],
  ];
  for (const [name, fixed, want] of cases) {
    const got = cardSegments(text, fixed);
    assert.deepEqual(got, want, name);
    assert.equal(got.map((s) => s.text).join(''), text, name);
  }
  assert.deepEqual(cardSegments('', []), []);
});

test('a selection is trimmed of whitespace at both ends', () => {
  assert.deepEqual(trimmedSpan(' ab  cd \n', 0, 9), { start: 1, end: 7 });
  assert.deepEqual(trimmedSpan('ab cd', 2, 3), null);
  assert.deepEqual(trimmedSpan('ab cd', 1, 4), { start: 1, end: 4 });
});

test('fix panel rules: remembering needs a language, the relay and words of at most 50 code points', () => {
  const long = '😀'.repeat(51);
  const cases = [
    ['short word', { lang: 'en' }, 'cat', 'dog', { mayLearn: true, tooLong: false, remember: true }],
    ['50 emoji is not too long', { lang: 'en' }, 'cat', '😀'.repeat(50), { mayLearn: true, tooLong: false, remember: true }],
    ['51 code points typed', { lang: 'en' }, 'cat', long, { mayLearn: true, tooLong: true, remember: false }],
    ['51 code points on the card, blanks trimmed', { lang: 'en' }, ` ${'a'.repeat(51)} `, 'b', { mayLearn: true, tooLong: true, remember: false }],
    ['no language', {}, 'cat', 'dog', { mayLearn: false, tooLong: false, remember: false }],
    ['offline', { lang: 'en', offline: true }, 'cat', 'dog', { mayLearn: false, tooLong: false, remember: false }],
  ];
  for (const [name, card, spanText, input, want] of cases) assert.deepEqual(fixPanelRules(card, spanText, input), want, name);
});

test('say display and fix line follow their order of tests', () => {
  const displays = [
    [{ step: 'listening', meant: 'm', arm: 1 }, 'waiting'],
    [{ step: 'checking', meant: 'm', arm: 1, remembered: true }, 'waiting'],
    [{ step: 'listening', meant: 'm', arm: 1, timedOut: true }, 'no_result'],
    [{ step: 'heard', meant: 'm', arm: 1, uttId: 'p', heard: '  ' }, 'nothing'],
    [{ step: 'checked', meant: 'm', arm: 1, uttId: 'p', heard: '', ok: false }, 'nothing'],
    [{ step: 'heard', meant: 'm', arm: 1, uttId: 'p', heard: 'x' }, 'heard'],
    [{ step: 'checked', meant: 'm', arm: 1, uttId: 'p', heard: 'x', ok: false }, 'checked'],
  ];
  for (const [say, want] of displays) assert.equal(sayDisplay(say), want, JSON.stringify(say));

  const req = (status, extra) => ({ reqId: 'u#1', heard: 'h', meant: 'm', status, ...extra });
  const lines = [
    [[], { key: 'fixedOnce', onlyHere: false }],
    [[req('ok'), req('failed', { code: 'too_long' })], { key: 'learnFailed', code: 'too_long', onlyHere: false }],
    [[req('pending'), req('failed')], { key: 'learnFailed', code: 'unavailable', onlyHere: false }],
    [[req('ok'), req('pending')], { key: 'remembering', onlyHere: false }],
    [[req('ok'), req('ok', { heard: 'h2' })], { key: 'willHear', request: req('ok'), onlyHere: true }],
  ];
  for (const [learns, want] of lines) assert.deepEqual(fixLine({ before: '', span: { start: 0, end: 1 }, meant: 'm', learns }), want);
});
