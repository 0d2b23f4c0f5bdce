import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  appendTyped,
  cleanText,
  commonPrefixLength,
  diverged,
  isUnsafeText,
  repairLength,
} from '../../src/controller/text_rules.js';

test('unsafe text: line breaks, combining and invisible marks, non-BMP characters', () => {
  const unsafe = ['a\nb', 'a\rb', 'e\u0301', 'a\u200bb', 'a\u200fb', '\u2028', '\u2029', '1\u20e3', '\u2764\ufe0f', '\u263a\ufe0e', 'hi 😀', '\ud83d', '\ude00'];
  for (const text of unsafe) assert.equal(isUnsafeText(text), true, JSON.stringify(text));
  const safe = ['', 'hello world', '안녕하세요', 'tab\there', '\u00e9', '\u2030', '\ufeff'];
  for (const text of safe) assert.equal(isUnsafeText(text), false, JSON.stringify(text));
});

test('cleanText turns each run of line breaks into one space and drops controls', () => {
  const cases = [
    ['a\r\nb', 'a b'],
    ['a\n\n\nb', 'a b'],
    ['a\u0085\u2028\u2029b', 'a b'],
    ['a\tb\u0000c\u007fd\u009fe', 'abcde'],
    ['\n\r\u0001', ' '],
    ['plain 😀', 'plain 😀'],
  ];
  for (const [input, want] of cases) assert.equal(cleanText(input), want, JSON.stringify(input));
});

test('commonPrefixLength counts code units and never splits a surrogate pair', () => {
  assert.equal(commonPrefixLength('hello', 'help'), 3);
  assert.equal(commonPrefixLength('', 'x'), 0);
  assert.equal(commonPrefixLength('abc', 'abc'), 3);
  // 😀 and 😁 share their high surrogate: the prefix stops before the pair.
  assert.equal(commonPrefixLength('a😀', 'a😁'), 1);
  assert.equal(commonPrefixLength('😀x', '😀y'), 2);
});

test('diverged and appendTyped', () => {
  assert.equal(diverged('abc', 'ab'), false);
  assert.equal(diverged('ab', 'abc'), false);
  assert.equal(diverged('abc', 'abd'), true);
  assert.equal(appendTyped('hello wrld', 4, 'world'), 'hello world');
  assert.equal(appendTyped('hi', 0, ' there'), 'hi there');
  assert.equal(appendTyped('hi', 5, 'x'), 'x');
});

test('repairLength: the typed tail to erase, within three fixes and 40 units, never unsafe', () => {
  const forty = 'x'.repeat(40);
  const cases = [
    ['hello abc', 'hello xyz more', 0, 3],
    ['hello abc', 'hello xyz more', undefined, 3],
    ['hello abc', 'hello xyz more', 2, 3],
    ['hello abc', 'hello xyz more', 3, null],
    ['hello', 'hello there', 0, null],
    [`a${forty}`, 'ab', 0, 40],
    [`a${forty}x`, 'ab', 0, null],
    ['one\ntwo', 'one three', 0, null],
    ['cafe\u0301', 'cafes', 0, null],
    ['ok 😀', 'ok then', 0, null],
  ];
  for (const [typed, target, fixes, want] of cases) {
    assert.equal(repairLength(typed, target, fixes), want, `${JSON.stringify(typed)} -> ${JSON.stringify(target)}`);
  }
});
