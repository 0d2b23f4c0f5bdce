// The notice shown when remote access is switched on; OK tells the desktop, which
// hides the window and remembers it.
import { notice } from '../frame/access.js';
import './dialogs.css';

export function Notice({ text }) {
  return (
    <section class="consent" role="dialog" aria-labelledby="notice-title" aria-describedby="notice-body">
      <h2 id="notice-title">{text.awayNoticeTitle}</h2>
      <p id="notice-body">{text.awayNoticeBody}</p>
      <div class="card-buttons">
        <button type="button" class="card-primary" data-action="ok" onClick={() => notice.ok().catch(() => {})}>
          {text.awayNoticeOk}
        </button>
      </div>
    </section>
  );
}
