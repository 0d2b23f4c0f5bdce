// A recording stand-in of the controller's desktop access and timers for the
// engine tests. Every command, event and window call goes into one ordered log.
// Commands in AUTO answer null at once; every other command waits until the
// test answers it (`answer(cmd, value)` / `fail(cmd, text)`, oldest call first).
import { startController } from '../../src/controller/engine.js';

const AUTO = new Set(['send_message', 'set_window_visible', 'set_fix_last_enabled', 'copy_text', 'take_back_refused', 'pointer_click']);

// Lets every settled promise run its handlers.
export const settle = () => new Promise((resolve) => setImmediate(resolve));

export function fakeTimers() {
  let now = 0;
  let nextId = 1;
  const live = new Map(); // id -> { at, fn, ms }
  return {
    set(fn, ms) {
      const id = nextId++;
      live.set(id, { at: now + ms, fn, ms });
      return id;
    },
    clear(id) {
      live.delete(id);
    },
    // The delays of the running timers, oldest first.
    get running() {
      return [...live.values()].map((t) => t.ms);
    },
    // Moves the clock on, firing what falls due in order.
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...live].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (due === undefined) break;
        live.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
}

// Compact log entries: ['state', phase] for "ui-state", ['send', msg] for
// send_message, ['window', label, visible, focus], else [cmd, args].
function entry(cmd, args) {
  if (cmd === 'send_message') return ['send', args.msg];
  if (cmd === 'set_window_visible') return ['window', args.label, args.visible, args.focus];
  return [cmd, args];
}

export async function startWithFake(options = {}) {
  const log = [];
  const states = [];
  const pending = [];
  const listeners = new Map();
  const api = {
    invoke(cmd, args) {
      log.push(entry(cmd, args));
      if (AUTO.has(cmd)) return Promise.resolve(null);
      return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
    },
    emit(event, payload) {
      log.push(event === 'ui-state' ? ['state', payload.phase] : ['emit', event, payload]);
      if (event === 'ui-state') states.push(payload);
      return Promise.resolve();
    },
    listen(event, handler) {
      listeners.set(event, handler);
      return Promise.resolve(() => listeners.delete(event));
    },
  };
  const timers = options.timers ?? fakeTimers();
  const controller = await startController(api, { timers });
  let seen = 0;

  function take(cmd) {
    const index = pending.findIndex((p) => p.cmd === cmd);
    if (index < 0) throw new Error(`no ${cmd} call is waiting`);
    return pending.splice(index, 1)[0];
  }

  const fake = {
    controller,
    timers,
    listeners,
    states,
    get state() {
      return controller.getState();
    },
    // Log entries since the previous `news`.
    news() {
      const out = log.slice(seen);
      seen = log.length;
      return out;
    },
    // Only the sends since the previous `news`.
    sent() {
      return fake.news().filter((e) => e[0] === 'send').map((e) => e[1]);
    },
    waiting: (cmd) => pending.filter((p) => p.cmd === cmd).map((p) => p.args),
    async answer(cmd, value = null) {
      take(cmd).resolve(value);
      await settle();
    },
    async fail(cmd, text = 'broken') {
      take(cmd).reject(new Error(text));
      await settle();
    },
    async event(name, payload = null) {
      listeners.get(name)?.(payload);
      await settle();
    },
    phone: (type, fields = {}) => fake.event('relay-message', { type, ...fields }),
    card: (kind, fields = {}) => fake.event('ui-event', { kind, ...fields }),
    status: (state, code = null) => fake.event('relay-status', { state, code }),
  };
  return fake;
}
