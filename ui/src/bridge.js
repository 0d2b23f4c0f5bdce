// The one way the pages reach the desktop: a thin layer over the bridge that the
// desktop shell injects into the program's own pages as `window.__zuliBridge`.
// Every call returns a Promise and never throws synchronously; when the bridge is
// missing or a call fails, the Promise rejects with an Error whose message is the
// failure's text.

const NO_BRIDGE = 'no desktop bridge';

function shell() {
  const bridge = globalThis.__zuliBridge;
  if (bridge === null || typeof bridge !== 'object') throw new Error(NO_BRIDGE);
  return bridge;
}

function asError(reason) {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  if (reason && typeof reason.message === 'string') return new Error(reason.message);
  return new Error(String(reason));
}

// Runs one bridge operation and turns both a synchronous throw and a rejection
// into a rejected Promise of an Error.
function attempt(operation) {
  try {
    return Promise.resolve(operation(shell())).catch((reason) => Promise.reject(asError(reason)));
  } catch (reason) {
    return Promise.reject(asError(reason));
  }
}

// The label of the window this page runs in; null when the shell cannot tell.
export function readLabel() {
  try {
    const label = shell().label;
    return typeof label === 'string' && label !== '' ? label : null;
  } catch {
    return null;
  }
}

// Calls a desktop command; resolves with its JSON result (null for commands that only act).
export function invoke(cmd, args = {}) {
  return attempt((bridge) => bridge.invoke(cmd, args));
}

// Subscribes to a window event from any sender. Resolves, once the shell has the
// subscription, with a function that ends it (calling it twice is harmless).
export function listen(event, handler) {
  return attempt((bridge) => bridge.listen(event, handler)).then((unlisten) => {
    let live = typeof unlisten === 'function';
    return () => {
      if (!live) return;
      live = false;
      try {
        unlisten();
      } catch {
        // The subscription is gone either way.
      }
    };
  });
}

// Sends a window event to every window, this one included.
export function emit(event, payload = null) {
  return attempt((bridge) => bridge.emit(event, payload));
}

// Sets this window's inner size in logical (CSS) pixels.
export function setSize(width, height) {
  return attempt((bridge) => bridge.setSize(width, height));
}

// Starts moving this window with the pointer.
export function startDragging() {
  return attempt((bridge) => bridge.startDragging());
}
