// The phone's remote keys and clicks: what to do with a key in a given state,
// and the key_result answer for a pressing outcome.

import { typingBusy } from './effects.js';

export const KEY_WAIT_MS = 2_500;

const KEY_REASONS = new Set(['not_allowed', 'target_gone', 'still_typing', 'desktop_offline', 'failed']);

// 'wait' while typing is busy, 'refuse' while the card is open, else 'press'.
export function keyPlan(state) {
  if (typingBusy(state)) return 'wait';
  return state.phase === 'reviewing' ? 'refuse' : 'press';
}

// The command that presses `key`.
export function pressCommand(key) {
  if (key === 'copy') return { cmd: 'press_copy', args: {} };
  if (key === 'enter') return { cmd: 'press_enter', args: {} };
  return { cmd: 'press_key', args: { key } };
}

export function keyResultFor(seq, outcome, key, text) {
  const message = { type: 'key_result', key, seq };
  if (key === 'enter' && (outcome === 'pressed' || outcome === 'clicked')) {
    return { ...message, ok: true, action: outcome === 'pressed' ? 'enter' : 'click' };
  }
  if (outcome === 'pressed') {
    if (key === 'copy' && typeof text === 'string' && text !== '') return { ...message, ok: true, text };
    return { ...message, ok: true };
  }
  return { ...message, ok: false, reason: KEY_REASONS.has(outcome) ? outcome : 'failed' };
}
