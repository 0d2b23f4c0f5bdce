// The stand-in for the desktop shell's page bridge, installed into every page of
// a test's browser context before the page's script runs (harness.mjs passes
// this function to addInitScript, so it must not refer to anything outside
// itself). It has the shell bridge's shape: `label`, `invoke`, `listen`, `emit`,
// `setSize`, `startDragging`. Commands, emits and window operations go to the
// test's scripted desktop through the `__zuliDesk` binding; events come back
// through `__zuliStandIn.deliver`.
//
// The page's address carries its settings: `?label=bubble` (the label),
// `&labelFails` (reading `label` throws), `&noBridge` (install nothing).
// A page without a label setting gets no bridge.
export function installStandInBridge() {
  const settings = new URLSearchParams(globalThis.location.search);
  if (settings.has('noBridge') || !(settings.has('label') || settings.has('labelFails'))) return;
  const config = { label: settings.get('label'), labelFails: settings.has('labelFails') };
  const listeners = new Map();

  const desk = (message) =>
    globalThis.__zuliDesk(message).then((answer) => {
      if (answer && answer.ok === false) throw new Error(answer.error);
      return answer ? answer.value : null;
    });

  const bridge = {
    invoke: (cmd, args) => desk({ op: 'invoke', name: cmd, args: args === undefined ? null : args }),
    listen(event, handler) {
      const entry = { handler };
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(entry);
      return () => listeners.get(event).delete(entry);
    },
    emit: (event, payload) =>
      desk({ op: 'emit', event, payload: payload === undefined ? null : payload }).then(() => undefined),
    setSize: (width, height) => desk({ op: 'window', name: 'setSize', args: { width, height } }),
    startDragging: () => desk({ op: 'window', name: 'startDragging', args: null }),
  };
  if (config.labelFails) {
    Object.defineProperty(bridge, 'label', {
      get() {
        throw new Error('no web view metadata');
      },
    });
  } else {
    bridge.label = config.label;
  }
  Object.defineProperty(globalThis, '__zuliBridge', { value: bridge });

  Object.defineProperty(globalThis, '__zuliStandIn', {
    value: Object.freeze({
      deliver(event, payload) {
        for (const entry of [...(listeners.get(event) ?? [])]) {
          try {
            entry.handler(payload);
          } catch (error) {
            console.error(`handler of "${event}" threw`, error);
          }
        }
      },
      listenerCount: (event) => listeners.get(event)?.size ?? 0,
    }),
  });
}
