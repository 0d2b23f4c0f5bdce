// Shared helpers of the dictation tests: deep-frozen inputs, so a reducer that
// changes anything in place throws, and messages shaped like the window values
// the phone's messages arrive as (members ordered by name).
import assert from 'node:assert/strict';

export function deepFreeze(value) {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}

function sortedMembers(value) {
  if (Array.isArray(value)) return value.map(sortedMembers);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value).sort()) out[key] = sortedMembers(value[key]);
  return out;
}

// A phone message as the controller receives it.
export function phone(type, fields = {}) {
  return deepFreeze(sortedMembers({ type, ...fields }));
}

export function local(kind, fields = {}) {
  return deepFreeze({ kind, ...fields });
}

// Feeds the inputs one by one through `reduce`; an input that changed nothing
// must give back the very same object.
export function run(reduce, state, inputs) {
  let current = deepFreeze(state);
  for (const input of inputs) {
    const next = reduce(current, deepFreeze(input));
    if (next !== current) assert.notDeepEqual(next, current, `an unchanged state must be the same object (${JSON.stringify(input)})`);
    current = deepFreeze(next);
  }
  return current;
}
