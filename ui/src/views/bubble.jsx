// The live bubble: the settled words of the utterance followed by its unsettled
// tail, while the words are not being typed live. The frame shows it only then.
// A long utterance keeps the bubble at its greatest height and shows its last
// lines, the ones being spoken.
// Props: { state: the latest UiState (listening, mode not typing), lang, text, fitRef }
import { useCallback, useLayoutEffect, useRef } from 'preact/hooks';
import './bubble.css';

const str = (value) => (typeof value === 'string' ? value : '');

export function Bubble({ state, fitRef }) {
  const box = useRef(null);
  const ref = useCallback(
    (element) => {
      box.current = element;
      fitRef?.(element);
    },
    [fitRef],
  );
  const frozen = str(state.frozen);
  const tail = str(state.rawTail);
  // The text grows at its end: keep the end in view.
  useLayoutEffect(() => {
    const element = box.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [frozen, tail]);
  return (
    <div ref={ref} class="bubble" role="status" aria-live="polite" dir="auto">
      <span class="bubble-frozen">{frozen}</span>
      <span class="bubble-tail">{tail}</span>
    </div>
  );
}
