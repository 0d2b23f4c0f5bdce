// The badge shown while a phone views the screen: who is viewing, and a Stop
// button. Stop never takes the keyboard focus and acts only on a pointer click,
// so a key press can never end the viewing by accident.
import { useState } from 'preact/hooks';
import { badge } from '../frame/access.js';
import { useEvent } from '../frame/events.js';
import { fill } from '../frame/fill.js';
import { Filled } from './filled.jsx';
import './badge.css';

function nameOf(payload) {
  const value = payload !== null && typeof payload === 'object' ? payload.phone_name : undefined;
  if (typeof value === 'string') return value;
  return typeof value === 'number' || typeof value === 'boolean' ? String(value) : '';
}

const listenBadge = (_event, handler) => badge.on(handler);

export function Badge({ text }) {
  const [phone, setPhone] = useState('');
  useEvent('away-badge', (payload) => setPhone(nameOf(payload)), listenBadge);

  const line = fill(text.awayViewing, { phone });
  const onClick = (event) => {
    if (event.detail === 0) return;
    badge.stop().catch(() => {});
  };
  return (
    <div class="away-badge" role="status">
      <span class="away-badge-dot" aria-hidden="true" />
      <span class="away-badge-text" title={line}>
        <Filled text={text.awayViewing} values={{ phone }} />
      </span>
      <button
        type="button"
        class="away-badge-stop"
        tabIndex={-1}
        onMouseDown={(event) => event.preventDefault()}
        onClick={onClick}
      >
        {text.awayStop}
      </button>
    </div>
  );
}
