// What each view may ask of the desktop: thin wrappers naming the commands and
// events of that view. Commands resolve with their JSON result or reject with an
// Error carrying the command's error text; `on`-style subscriptions resolve with
// a function that ends the subscription.
import { emit, invoke, listen } from '../bridge.js';

// The dictation controller's general access.
export const general = Object.freeze({ invoke, emit, listen });

export const pairing = Object.freeze({
  isPaired: () => invoke('is_paired'),
  startPairing: () => invoke('start_pairing'),
  decidePairing: (allow, name) =>
    invoke('decide_pairing', name === undefined ? { allow } : { allow, name }),
  computerName: () => invoke('computer_name'),
  on: (event, handler) => listen(event, handler),
});

export const consent = Object.freeze({
  answer: (allow) => invoke('screen_consent_answer', { allow }),
});

export const improve = Object.freeze({
  answer: (allow) => invoke('improve_answer', { allow }),
  openPolicy: () => invoke('open_privacy_policy'),
});

export const phones = Object.freeze({
  list: () => invoke('away_phones_list'),
  remove: (phoneId) => invoke('away_phone_remove', { phoneId }),
  on: (event, handler) => listen(event, handler),
});

export const badge = Object.freeze({
  stop: () => invoke('away_stop'),
  on: (handler) => listen('away-badge', handler),
});

export const notice = Object.freeze({
  ok: () => invoke('away_notice_ok'),
});

export const timings = Object.freeze({
  load: () => invoke('fetch_timings'),
  onRefresh: (handler) => listen('timings-refresh', handler),
});
