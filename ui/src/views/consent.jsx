// The screen-view consent: asks whether the phone may see the slide-show screen.
// The answer goes to the desktop, which decides what the window does next.
import { consent } from '../frame/access.js';
import './dialogs.css';

export function Consent({ text }) {
  const answer = (allow) => consent.answer(allow).catch(() => {});
  return (
    <section class="consent" role="dialog" aria-labelledby="consent-title" aria-describedby="consent-body">
      <h2 id="consent-title">{text.screenConsentTitle}</h2>
      <p id="consent-body">{text.screenConsentBody}</p>
      <div class="card-buttons">
        <button type="button" class="card-text-button" data-action="deny" onClick={() => answer(false)}>
          {text.screenConsentDeny}
        </button>
        <button type="button" class="card-primary" data-action="allow" onClick={() => answer(true)}>
          {text.screenConsentAllow}
        </button>
      </div>
    </section>
  );
}
