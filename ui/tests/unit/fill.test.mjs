import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fill, fillParts } from '../../src/frame/fill.js';

test('fill replaces named placeholders and keeps the ones without a value', () => {
  const cases = [
    ['You changed {heard} → {meant}. Remember it?', { heard: 'cat', meant: 'Kat' }, 'You changed cat → Kat. Remember it?'],
    ['{meant} ✓', { meant: 'Zuli' }, 'Zuli ✓'],
    ['Approved {date}', {}, 'Approved {date}'],
    ['Approved {date}', { date: null }, 'Approved {date}'],
    ['Approved {date}', { date: undefined }, 'Approved {date}'],
    ['Zuli heard: {heard}', { heard: '' }, 'Zuli heard: '],
    ['[{heard}]', { heard: '' }, '[]'],
    ['{a}{a} {b_2} {c}', { a: 'x', b_2: 7, c: 0 }, 'xx 7 0'],
    ['{heard} and {meant}', { heard: 'one' }, 'one and {meant}'],
    ['{not a name} {} {phone', { phone: 'p' }, '{not a name} {} {phone'],
    ['{이름}', { 이름: '값' }, '값'],
    ['{constructor} {toString}', {}, '{constructor} {toString}'],
    ['no placeholders', { heard: 'x' }, 'no placeholders'],
    ['{heard}', { heard: '$& $1 {meant}' }, '$& $1 {meant}'],
    ['{heard}', { heard: '<b>bold</b>' }, '<b>bold</b>'],
    ['{heard}', null, '{heard}'],
  ];
  for (const [text, values, expected] of cases) {
    assert.equal(fill(text, values), expected, `${text} with ${JSON.stringify(values)}`);
  }
});

test('fillParts gives the same filling with each value as a piece of its own', () => {
  const cases = [
    ['You changed {heard} → {meant}. Remember it?', { heard: 'cat', meant: 'Kat' }, ['You changed ', { value: 'cat' }, ' → ', { value: 'Kat' }, '. Remember it?']],
    ['{phone}에서 보는 중', { phone: 'Pixel\u202E' }, [{ value: 'Pixel\u202E' }, '에서 보는 중']],
    ['{a}{a}', { a: '' }, [{ value: '' }, { value: '' }]],
    ['{heard} and {meant}', { heard: 7 }, [{ value: '7' }, ' and {meant}']],
    ['{not a name} {phone', { phone: 'p' }, ['{not a name} {phone']],
    ['{heard}', null, ['{heard}']],
    ['', {}, []],
  ];
  for (const [text, values, expected] of cases) {
    assert.deepEqual(fillParts(text, values), expected, `${text} with ${JSON.stringify(values)}`);
    const joined = fillParts(text, values).map((p) => (typeof p === 'string' ? p : p.value)).join('');
    assert.equal(joined, fill(text, values), text);
  }
});
