// Placeholder for the dictation controller engine: it subscribes to nothing and
// holds the idle state. Replace this file with the engine; keep the export.
// startController(api) -> Promise<{ getState(), stop() }>, where api is
// { invoke(cmd, args), emit(event, payload), listen(event, handler) } (frame/access.js `general`).
export async function startController(_api) {
  return { getState: () => ({ phase: 'idle' }), stop() {} };
}
