// The frame part of the bubble and card windows: keeps the latest dictation state
// and renders the view only while that state calls for it.
import { useCallback, useState } from 'preact/hooks';
import { emit } from '../bridge.js';
import { Bubble } from '../views/bubble.jsx';
import { Card } from '../views/card.jsx';
import { IDLE_STATE, isUiState, showsBubble, showsCard } from './dictation.js';
import { useEvent } from './events.js';

function useUiState() {
  const [state, setState] = useState(IDLE_STATE);
  useEvent('ui-state', (payload) => {
    if (isUiState(payload)) setState(payload);
  });
  return state;
}

export function BubbleWindow({ lang, text, fitRef }) {
  const state = useUiState();
  return showsBubble(state) ? <Bubble state={state} lang={lang} text={text} fitRef={fitRef} /> : null;
}

export function CardWindow({ lang, text, fitRef }) {
  const state = useUiState();
  // Every card action goes to every window as "ui-event"; the controller reduces it.
  const send = useCallback((action) => emit('ui-event', action).catch(() => {}), []);
  return showsCard(state) ? (
    <Card state={state} lang={lang} text={text} fitRef={fitRef} send={send} />
  ) : null;
}
