import assert from 'node:assert/strict';
import { test } from 'node:test';
import { followLanguage } from '../../src/frame/language.js';

// A scripted desktop: get_language answers when the test says; events are sent by the test.
function fakeDesktop() {
  const handlers = new Set();
  const desk = { calls: 0, unlistened: 0 };
  desk.invoke = (cmd) => {
    assert.equal(cmd, 'get_language');
    desk.calls += 1;
    return new Promise((resolve, reject) => Object.assign(desk, { answer: resolve, fail: reject }));
  };
  desk.listen = (event, handler) => {
    assert.equal(event, 'language-changed');
    handlers.add(handler);
    return Promise.resolve(() => {
      handlers.delete(handler);
      desk.unlistened += 1;
    });
  };
  desk.send = (payload) => handlers.forEach((h) => h(payload));
  return desk;
}
const tick = () => new Promise((resolve) => setImmediate(resolve));

test('the answer of get_language is taken when no event came first', async () => {
  const desk = fakeDesktop();
  const taken = [];
  followLanguage(desk, (lang) => taken.push(lang));
  desk.answer({ choice: 'system', lang: 'ko' });
  await tick();
  assert.deepEqual(taken, ['ko']);
  assert.equal(desk.calls, 1);
});

test('an event before the answer wins and the late answer is dropped', async () => {
  const desk = fakeDesktop();
  const taken = [];
  followLanguage(desk, (lang) => taken.push(lang));
  await tick();
  desk.send({ choice: 'ko', lang: 'ko' });
  desk.answer({ choice: 'en', lang: 'en' });
  await tick();
  desk.send({ choice: 'en', lang: 'en' });
  assert.deepEqual(taken, ['ko', 'en']);
});

test('a failed question changes nothing; a later event still counts', async () => {
  const desk = fakeDesktop();
  const taken = [];
  followLanguage(desk, (lang) => taken.push(lang));
  desk.fail(new Error('no config directory'));
  await tick();
  assert.deepEqual(taken, []);
  await tick();
  desk.send({ choice: 'ko', lang: 'ko' });
  assert.deepEqual(taken, ['ko']);
});

test('languages other than en and ko are not taken', async () => {
  const desk = fakeDesktop();
  const taken = [];
  followLanguage(desk, (lang) => taken.push(lang));
  await tick();
  for (const payload of [{ lang: 'de' }, null, 'ko', { lang: ['ko'] }]) desk.send(payload);
  desk.answer({ lang: 'ko' });
  await tick();
  assert.deepEqual(taken, ['ko']);
});

test('after stop nothing is taken and the subscription ends', async () => {
  const desk = fakeDesktop();
  const taken = [];
  const stop = followLanguage(desk, (lang) => taken.push(lang));
  stop();
  desk.answer({ lang: 'ko' });
  desk.send({ lang: 'ko' });
  await tick();
  assert.deepEqual(taken, []);
  assert.equal(desk.unlistened, 1);
});
