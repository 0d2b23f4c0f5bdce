import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fill } from '../../src/frame/fill.js';
import { LANGUAGES, textsFor, UiText } from '../../src/frame/ui_text.js';

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('both languages have the same 82 keys in the same order', () => {
  assert.deepEqual(Object.keys(UiText), LANGUAGES);
  assert.equal(Object.keys(UiText.en).length, 82);
  assert.deepEqual(Object.keys(UiText.ko), Object.keys(UiText.en));
  assert.deepEqual(Object.keys(UiText.ko.learnFailed), Object.keys(UiText.en.learnFailed));
  assert.deepEqual(Object.keys(UiText.en.learnFailed), [
    'too_many_words', 'too_many_mishearings', 'too_long', 'too_many_pins',
    'empty', 'duplicate', 'not_found', 'unavailable',
  ]);
});

test('every text is a non-empty string with the same placeholders in both languages', () => {
  const flat = (record) =>
    Object.entries(record).flatMap(([key, value]) =>
      typeof value === 'string' ? [[key, value]] : Object.entries(value).map(([code, text]) => [`${key}.${code}`, text]));
  const ko = new Map(flat(UiText.ko));
  for (const [key, en] of flat(UiText.en)) {
    assert.equal(typeof en, 'string', key);
    assert.ok(en.length > 0 && ko.get(key).length > 0, key);
    assert.deepEqual(placeholders(ko.get(key)), placeholders(en), key);
    for (const name of placeholders(en)) assert.ok(['heard', 'meant', 'date', 'phone'].includes(name), key);
  }
});

test('texts that matter word for word', () => {
  assert.equal(UiText.ko.allow, 'Allow');
  assert.equal(UiText.en.allow, 'Allow');
  assert.equal(fill(UiText.en.willHear, { heard: 'cat', meant: 'Kat' }), '✓ Zuli will hear “cat” as Kat');
  assert.equal(fill(UiText.ko.awayViewing, { phone: 'Pixel' }), 'Pixel에서 보는 중');
  assert.equal(UiText.en.step2Middle, ' — or Menu → ');
  assert.equal(UiText.ko.learnFailed.too_many_pins, 'Zuli에 연결하지 못했어요. 여기서만 고쳤어요.');
});

test('the tables cannot be changed and unknown languages read English', () => {
  assert.throws(() => {
    UiText.en.allow = 'x';
  }, TypeError);
  assert.equal(textsFor('ko'), UiText.ko);
  assert.equal(textsFor('de'), UiText.en);
  assert.equal(textsFor('__proto__'), UiText.en);
});
