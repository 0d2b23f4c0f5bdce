import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { emit, invoke, listen, readLabel, setSize, startDragging } from '../../src/bridge.js';
import { fittedSize } from '../../src/frame/fit.js';

afterEach(() => {
  delete globalThis.__zuliBridge;
});

test('the label is read from the shell, or is unknown when reading fails', () => {
  const cases = [
    [{ label: 'bubble' }, 'bubble'],
    [{ label: '' }, null],
    [{ label: 42 }, null],
    [{}, null],
    [Object.defineProperty({}, 'label', { get: () => { throw new Error('no metadata'); } }), null],
    [undefined, null],
  ];
  for (const [bridge, expected] of cases) {
    globalThis.__zuliBridge = bridge;
    assert.equal(readLabel(), expected);
  }
});

test('calls reject with an Error carrying the failure text, whatever the shell threw', async () => {
  globalThis.__zuliBridge = {
    invoke: (cmd) => (cmd === 'string' ? Promise.reject('no pairing in progress') : Promise.reject(new Error('relay unreachable'))),
    emit: () => {
      throw new Error('not allowed');
    },
    setSize: () => Promise.reject({ message: 'no window' }),
  };
  await assert.rejects(invoke('string'), { message: 'no pairing in progress' });
  await assert.rejects(invoke('error'), { message: 'relay unreachable' });
  await assert.rejects(emit('x', {}), { message: 'not allowed' });
  await assert.rejects(setSize(1, 2), { message: 'no window' });
  delete globalThis.__zuliBridge;
  await assert.rejects(startDragging(), { message: 'no desktop bridge' });
  await assert.rejects(listen('x', () => {}), { message: 'no desktop bridge' });
});

test('invoke passes an empty argument record by default and resolves with the result', async () => {
  const seen = [];
  globalThis.__zuliBridge = { invoke: async (cmd, args) => (seen.push([cmd, args]), { lang: 'ko' }) };
  assert.deepEqual(await invoke('get_language'), { lang: 'ko' });
  assert.deepEqual(seen, [['get_language', {}]]);
});

test('listen resolves with a function that ends the subscription once', async () => {
  let removed = 0;
  globalThis.__zuliBridge = { listen: () => () => (removed += 1) };
  const unlisten = await listen('ui-state', () => {});
  unlisten();
  unlisten();
  assert.equal(removed, 1);
});

test('a fitted window is its content rounded up plus 12 pixels on every side', () => {
  assert.deepEqual(fittedSize(420.2, 60), { width: 445, height: 84 });
  assert.deepEqual(fittedSize(0, 0), { width: 24, height: 24 });
  assert.deepEqual(fittedSize(460, 100.015625), { width: 484, height: 125 });
});
