// The improvement question: does the user share usage and corrections? Both
// answer buttons are disabled while an answer is on its way; a refused answer
// shows a warning and lets the user answer again. On success the desktop hides
// the window.
import { useRef, useState } from 'preact/hooks';
import { improve } from '../frame/access.js';
import './dialogs.css';

export function Improve({ text, fitRef }) {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const sending = useRef(false);

  const answer = (allow) => {
    if (sending.current) return;
    sending.current = true;
    setFailed(false);
    setBusy(true);
    improve
      .answer(allow)
      .then(
        () => {},
        () => setFailed(true),
      )
      .finally(() => {
        sending.current = false;
        setBusy(false);
      });
  };

  return (
    <section ref={fitRef} class="consent improve" role="dialog" aria-labelledby="improve-title">
      <h2 id="improve-title">{text.improveTitle}</h2>
      <p class="improve-question">{text.improveQuestion}</p>
      <p>{text.improveSummary}</p>
      {failed && (
        <p class="card-note" role="alert">
          {text.improveFailed}
        </p>
      )}
      <div class="improve-buttons">
        <button type="button" class="improve-button" data-action="no" disabled={busy} onClick={() => answer(false)}>
          {text.improveNo}
        </button>
        <button type="button" class="improve-button" data-action="allow" disabled={busy} onClick={() => answer(true)}>
          {text.improveAllow}
        </button>
      </div>
      <button type="button" class="improve-link" data-action="policy" onClick={() => improve.openPolicy().catch(() => {})}>
        {text.improveLearnMore}
      </button>
    </section>
  );
}
