// The live bubble: the settled words of the utterance followed by its unsettled
// tail, while the words are not being typed live. The frame shows it only then.
// Props: { state: the latest UiState (listening, mode not typing), lang, text, fitRef }
import './bubble.css';

const str = (value) => (typeof value === 'string' ? value : '');

export function Bubble({ state, fitRef }) {
  return (
    <div ref={fitRef} class="bubble" role="status" aria-live="polite">
      <span class="bubble-frozen">{str(state.frozen)}</span>
      <span class="bubble-tail">{str(state.rawTail)}</span>
    </div>
  );
}
