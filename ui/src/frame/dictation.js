// When the bubble and card windows show their view, from the latest dictation
// state ("ui-state"); before the first state the windows hold the idle state.
export { IDLE_STATE } from '../controller/reducer.js';

export function isUiState(value) {
  return value !== null && typeof value === 'object' && typeof value.phase === 'string';
}

export function showsBubble(state) {
  return state.phase === 'listening' && state.mode !== 'typing';
}

export function showsCard(state) {
  return state.phase === 'reviewing';
}
