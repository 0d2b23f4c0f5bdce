// The dictation controller engine. It runs in the hidden `controller` window:
// it takes the window events, screens some phone messages, passes every input,
// one at a time, to the reducer, and after each change broadcasts the state,
// shows or hides the bubble and card windows, and runs the effects that
// `planEffects` derives from the change. Command results come back as inputs.
// It also answers the phone's remote keys and clicks itself.
//
// startController(api, { timers }) -> Promise<{ getState(), stop() }>
//   api: { invoke(cmd, args), emit(event, payload), listen(event, handler) },
//        each returning a Promise (listen resolves with an unsubscribe function);
//   timers: { set(fn, ms) -> handle, clear(handle) }, the page's timers by default.

import { planEffects, typingBusy, windowsFor } from './effects.js';
import { HeldMessages, PendingUnlearns } from './memory.js';
import { IDLE_STATE, nextUiState, screenRetype, screenTypeAgain } from './reducer.js';
import { KEY_WAIT_MS, keyPlan, keyResultFor, pressCommand } from './remote.js';

const PAGE_TIMERS = Object.freeze({
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle),
});

// The card's actions, the only inputs "ui-event" may carry.
const CARD_ACTIONS = new Set([
  'key', 'edit', 'copy', 'fix_open', 'fix_close', 'fix_apply', 'fix_undo',
  'fix_only_here', 'ask_answer', 'say_start', 'say_remember', 'say_cancel',
]);

const RETYPE_OUTCOMES = new Set(['typed', 'target_gone', 'too_long', 'failed']);

const word = (value, otherwise) => (typeof value === 'string' ? value : otherwise);

export async function startController(api, { timers = PAGE_TIMERS } = {}) {
  let state = IDLE_STATE;
  let stopped = false;
  let online = true;
  let cardNumber = 0;
  let lastPreview = null; // { uttId, text, lang? }
  let pendingKey = null; // { seq, key, timer }
  let clickTimer = null;
  let takeBackCall = null; // Promise settled when the take_back call has ended
  const shown = { bubble: false, card: false };
  const effectTimers = new Map(); // event kind -> handle

  const quietly = (promise) => Promise.resolve(promise).catch(() => {});
  const call = (cmd, args) => {
    try {
      return Promise.resolve(api.invoke(cmd, args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const sendMessage = (msg) => quietly(call('send_message', { msg }));
  const held = new HeldMessages(sendMessage);
  const pendingUnlearns = new PendingUnlearns();

  // ---- One input at a time ----

  const queue = [];
  let draining = false;
  function serially(job) {
    if (stopped) return;
    queue.push(job);
    if (draining) return;
    draining = true;
    try {
      while (queue.length > 0 && !stopped) {
        try {
          queue.shift()();
        } catch (error) {
          console.error('the dictation controller failed on an input', error);
        }
      }
    } finally {
      queue.length = 0;
      draining = false;
    }
  }
  const input = (value) => serially(() => cycle(value));

  function cycle(value) {
    rememberPreview(value);
    const prev = state;
    const next = nextUiState(prev, value);
    if (next === prev) return;
    state = next;
    const number = cardNumber;
    if (next.phase === 'reviewing' && (prev.phase !== 'reviewing' || prev.uttId !== next.uttId)) cardNumber += 1;
    quietly(api.emit('ui-state', next));
    const wanted = windowsFor(next);
    for (const label of ['bubble', 'card']) {
      if (wanted[label] === shown[label]) continue;
      shown[label] = wanted[label];
      quietly(call('set_window_visible', { label, visible: wanted[label], focus: false }));
    }
    for (const effect of planEffects(prev, next)) run(effect, number);
    recheckRemote();
  }

  function rememberPreview(value) {
    if (value.type === 'preview' && typeof value.utt_id === 'string') {
      const first = lastPreview === null;
      lastPreview = { uttId: value.utt_id, text: word(value.original, '') };
      if (first) enableFixLast();
    } else if (value.type === 'utt_words' && typeof value.lang === 'string' && lastPreview?.uttId === value.utt_id) {
      lastPreview = { ...lastPreview, lang: value.lang };
    }
  }

  const enableFixLast = () => quietly(call('set_fix_last_enabled', { enabled: true }));

  // ---- The effect runner ----

  function run(effect, number) {
    switch (effect.kind) {
      case 'send': {
        const message = effect.message;
        sendMessage(message.type === 'term_learn' ? { ...message, req_id: `c${number}.${message.req_id}` } : message);
        return;
      }
      case 'probeFocus':
        call('probe_focus', { uttId: effect.uttId }).then(
          (answer) => input({ kind: 'focus_probe', uttId: effect.uttId, editable: answer?.editable === true, trusted: answer?.trusted === true }),
          () => input({ kind: 'focus_probe', uttId: effect.uttId, editable: false, trusted: false }),
        );
        return;
      case 'typeText':
        typeText(effect);
        return;
      case 'focusCard':
        quietly(call('set_window_visible', { label: 'card', visible: true, focus: true }));
        return;
      case 'copy':
        quietly(call('copy_text', { text: effect.text }));
        return;
      case 'takeBack':
        takeBack(effect);
        return;
      case 'takeBackRefused':
        quietly(call('take_back_refused', { uttId: effect.uttId, reason: effect.reason }));
        return;
      case 'typeAgain':
        typeAgain(effect);
        return;
      case 'retypeText':
        retypeText(effect);
        return;
      case 'after':
        startTimer(effect.ms, effect.event);
        return;
      case 'sendWhenOnline':
        held.send(effect.message, online);
        return;
      case 'unlearnWhenLearned':
        pendingUnlearns.add(effect.ids.map((id) => `c${number}.${id}`));
        return;
    }
  }

  function typeText({ uttId, text, erase }) {
    const args = erase > 0 ? { uttId, text, erase } : { uttId, text };
    const start = () =>
      call('type_text', args)
        .catch(() => 'no_focus')
        .then((outcome) => {
          if (outcome === 'typed') input(erase > 0 ? { kind: 'typed', uttId, text, erased: erase } : { kind: 'typed', uttId, text });
          else input({ kind: 'type_failed', uttId, reason: word(outcome, 'failed') });
        });
    if (takeBackCall === null) start();
    else takeBackCall.then(() => {
      if (!stopped) start();
    });
  }

  function takeBack({ uttId, erase }) {
    const ended = call('take_back', { uttId, erase }).then(
      (outcome) => outcome === 'typed',
      () => false,
    ).then((ok) => {
      if (takeBackCall === ended) takeBackCall = null;
      input({ kind: 'take_back_done', uttId, ok });
    });
    takeBackCall = ended;
  }

  function typeAgain({ uttId, text }) {
    call('type_again', { uttId, text })
      .then((outcome) => word(outcome, 'failed'), () => 'failed')
      .then((outcome) => {
        if (stopped) return;
        let answer = { ok: true };
        if (outcome === 'no_focus' || outcome === 'app_changed') answer = { ok: false, reason: 'target_gone' };
        else if (outcome !== 'typed') answer = { ok: false, reason: 'paste_failed' };
        sendMessage({ type: 'inserted', utt_id: uttId, ...answer });
        if (outcome === 'typed') {
          lastPreview = lastPreview?.lang === undefined ? { uttId, text } : { uttId, text, lang: lastPreview.lang };
          enableFixLast();
        }
        input({ kind: 'type_again_done', uttId, outcome });
      });
  }

  function retypeText({ uttId, text, erase }) {
    call('retype_text', { uttId, text, erase })
      .then((outcome) => (RETYPE_OUTCOMES.has(outcome) ? outcome : 'failed'), () => 'failed')
      .then((outcome) => {
        if (stopped) return;
        sendMessage({ type: 'retyped', utt_id: uttId, ...(outcome === 'typed' ? { ok: true } : { ok: false, reason: outcome }) });
        const retyping = state.phase === 'closed' && state.uttId === uttId ? state.retyping : undefined;
        if (outcome === 'typed' && retyping !== undefined && lastPreview?.uttId === uttId) {
          lastPreview = { ...lastPreview, text: retyping.text };
        }
        input({ kind: 'retype_done', uttId, outcome });
      });
  }

  function startTimer(ms, event) {
    const kind = event.kind;
    if (effectTimers.has(kind)) timers.clear(effectTimers.get(kind));
    const handle = timers.set(() => {
      if (effectTimers.get(kind) !== handle) return;
      effectTimers.delete(kind);
      input(event);
    }, ms);
    effectTimers.set(kind, handle);
  }

  // ---- Remote keys and clicks ----

  function press(seq, key) {
    const { cmd, args } = pressCommand(key);
    const answered =
      cmd === 'press_copy'
        ? call(cmd, args).then(
            (answer) => ({ outcome: word(answer?.outcome, 'failed'), text: answer?.text ?? null }),
            () => ({ outcome: 'failed', text: null }),
          )
        : call(cmd, args).then(
            (outcome) => ({ outcome: word(outcome, 'failed'), text: null }),
            () => ({ outcome: 'failed', text: null }),
          );
    answered.then(({ outcome, text }) => {
      if (!stopped) sendMessage(keyResultFor(seq, outcome, key, text));
    });
  }

  function onKey(message) {
    const { seq, key } = message;
    if (pendingKey !== null) {
      sendMessage(keyResultFor(seq, 'still_typing', key, null));
      return;
    }
    const plan = keyPlan(state);
    if (plan === 'refuse') sendMessage(keyResultFor(seq, 'not_allowed', key, null));
    else if (plan === 'press') press(seq, key);
    else {
      const timer = timers.set(() => serially(() => {
        if (pendingKey?.timer !== timer) return;
        pendingKey = null;
        sendMessage(keyResultFor(seq, 'still_typing', key, null));
      }), KEY_WAIT_MS);
      pendingKey = { seq, key, timer };
    }
  }

  function onClick() {
    if (!typingBusy(state)) {
      quietly(call('pointer_click', {}));
    } else if (clickTimer === null) {
      const timer = timers.set(() => serially(() => {
        if (clickTimer === timer) clickTimer = null;
      }), KEY_WAIT_MS);
      clickTimer = timer;
    }
  }

  function dropRemote() {
    if (pendingKey !== null) timers.clear(pendingKey.timer);
    pendingKey = null;
    if (clickTimer !== null) timers.clear(clickTimer);
    clickTimer = null;
  }

  function recheckRemote() {
    if (pendingKey !== null) {
      const plan = keyPlan(state);
      if (plan !== 'wait') {
        const { seq, key, timer } = pendingKey;
        timers.clear(timer);
        pendingKey = null;
        if (plan === 'press') press(seq, key);
        else sendMessage(keyResultFor(seq, 'not_allowed', key, null));
      }
    }
    if (clickTimer !== null && !typingBusy(state)) {
      timers.clear(clickTimer);
      clickTimer = null;
      quietly(call('pointer_click', {}));
    }
  }

  // ---- Screening and the window events ----

  function screenLearned(message) {
    const reqId = message.req_id;
    if (typeof reqId !== 'string') return;
    if (pendingUnlearns.take(reqId)) {
      if (message.ok === true && typeof message.word_id === 'string') {
        held.send(
          {
            type: 'term_unlearn',
            word_id: message.word_id,
            mishearing_id: typeof message.mishearing_id === 'string' ? message.mishearing_id : null,
            remove_word: message.created === true,
          },
          online,
        );
      }
      return;
    }
    const prefix = `c${cardNumber}.`;
    if (reqId.startsWith(prefix)) cycle({ ...message, req_id: reqId.slice(prefix.length) });
  }

  function onRelayMessage(message) {
    if (message === null || typeof message !== 'object' || typeof message.type !== 'string') return;
    switch (message.type) {
      case 'key_press':
        onKey(message);
        return;
      case 'pointer_click':
        onClick();
        return;
      case 'term_learned':
        screenLearned(message);
        return;
      case 'type_again': {
        const refusal = screenTypeAgain(state, message);
        if (refusal !== null) {
          sendMessage({ type: 'inserted', utt_id: message.utt_id, ...refusal });
          return;
        }
        break;
      }
      case 'retype': {
        const answer = screenRetype(state, message);
        if (answer !== null) {
          sendMessage({ type: 'retyped', utt_id: message.utt_id, ...answer });
          return;
        }
        break;
      }
    }
    cycle(message);
  }

  function onRelayStatus(payload) {
    online = payload?.state === 'connected';
    if (online) held.flush();
    cycle({ kind: online ? 'relay_online' : 'relay_offline' });
  }

  function onFixLast() {
    if (lastPreview === null) return;
    const open = { kind: 'open_last', uttId: lastPreview.uttId, text: lastPreview.text, offline: !online };
    if (lastPreview.lang !== undefined) open.lang = lastPreview.lang;
    cycle(open);
  }

  function onUiEvent(payload) {
    if (payload === null || typeof payload !== 'object' || payload.type !== undefined) return;
    if (CARD_ACTIONS.has(payload.kind)) cycle(payload);
  }

  function onUnpaired() {
    lastPreview = null;
    dropRemote();
    cycle({ kind: 'unpaired' });
    held.clear();
    pendingUnlearns.clear();
  }

  const handlers = {
    'relay-message': onRelayMessage,
    'relay-status': onRelayStatus,
    'fix-last': onFixLast,
    'ui-event': onUiEvent,
    unpaired: onUnpaired,
  };

  const subscriptions = await Promise.allSettled(
    Object.entries(handlers).map(([event, handle]) =>
      Promise.resolve(api.listen(event, (payload) => serially(() => handle(payload)))),
    ),
  );
  const unlisteners = subscriptions.filter((s) => s.status === 'fulfilled' && typeof s.value === 'function').map((s) => s.value);

  function stop() {
    if (stopped) return;
    stopped = true;
    for (const unlisten of unlisteners) {
      try {
        unlisten();
      } catch {
        // Gone either way.
      }
    }
    for (const handle of effectTimers.values()) timers.clear(handle);
    effectTimers.clear();
    dropRemote();
  }

  const failed = subscriptions.find((s) => s.status === 'rejected');
  if (failed !== undefined) {
    stop();
    throw failed.reason;
  }
  return { getState: () => state, stop };
}
