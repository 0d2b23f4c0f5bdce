// The pairing view of the window `main` (and of any label the router does not
// know). It asks whether the desktop is paired first and shows nothing until it
// knows; then either the paired page, or the pairing form: a QR code page renewed
// every minute while no phone has answered, and the request page that lets the
// user allow or deny the phone that did and name this computer.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { pairing } from '../frame/access.js';
import { useEvent } from '../frame/events.js';
import { limitName, trimName } from './name_field.js';
import { pairedHintKey } from './paired_hint.js';
import { qrSvg, svgNode } from './qr_image.js';
import { Wordmark } from './wordmark.jsx';
import './pairing.css';

export const RENEW_MS = 60_000;

// Keeps the latest value of something for callbacks that outlive a render.
function useLatest(value) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function Pairing({ text }) {
  const [paired, setPaired] = useState(null);
  useLayoutEffect(() => {
    let gone = false;
    pairing.isPaired().then(
      (answer) => {
        if (!gone && typeof answer === 'boolean') setPaired(answer);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  if (paired === null) return null;
  if (paired) return <PairedPage text={text} onUnpaired={() => setPaired(false)} />;
  return <PairingForm text={text} onPaired={() => setPaired(true)} />;
}

// Shown once paired. An "unpaired" event returns to the form; once that
// subscription stands the desktop is asked again, so an unpairing between the
// first answer and the subscription is not missed.
function PairedPage({ text, onUnpaired }) {
  const leave = useLatest(onUnpaired);
  useLayoutEffect(() => {
    let gone = false;
    let stop = null;
    pairing
      .on('unpaired', () => {
        if (!gone) leave.current();
      })
      .then(
        (end) => {
          if (gone) {
            end();
            return;
          }
          stop = end;
          pairing.isPaired().then(
            (answer) => {
              if (!gone && answer === false) leave.current();
            },
            () => {},
          );
        },
        () => {},
      );
    return () => {
      gone = true;
      if (stop) stop();
    };
  }, []);

  return (
    <main class="pairing" data-page="paired">
      <Wordmark />
      <h1>{text.pairedTitle}</h1>
      <p class="pairing-lead">{text.pairedLead}</p>
      <p class="pairing-hint">{text[pairedHintKey(globalThis.navigator?.userAgent)]}</p>
    </main>
  );
}

// The phone's answer as shown on the request page; both members are texts.
function requestOf(payload) {
  const member = (name) => {
    const value = payload !== null && typeof payload === 'object' ? payload[name] : undefined;
    return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
  };
  return { phoneName: member('phone_name'), email: member('email') };
}

function PairingForm({ text, onPaired }) {
  const [qr, setQr] = useState('');
  const [request, setRequestState] = useState(null);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const [name, setName] = useState('');
  // What callbacks need between renders: the texts of the moment (lines keep the
  // language they appeared in), the open request, the latest code asked for,
  // whether the user has typed a name, and whether the form is gone.
  const live = useRef({ request: null, codeAsked: 0, typed: false, gone: false });
  const texts = useLatest(text);

  const setRequest = (next) => {
    live.current.request = next;
    setRequestState(next);
  };

  // Asks for a new code; only the answer to the latest question is shown.
  const getCode = () => {
    const asked = ++live.current.codeAsked;
    const current = () => !live.current.gone && asked === live.current.codeAsked;
    pairing
      .startPairing()
      .then((answer) => qrSvg(answer !== null && typeof answer === 'object' ? answer.qr : undefined))
      .then(
        (svg) => {
          if (!current()) return;
          setQr(svg);
          setError('');
        },
        () => {
          if (!current()) return;
          setQr('');
          setError(texts.current.relayUnreachable);
        },
      );
  };
  const latestGetCode = useLatest(getCode);

  useLayoutEffect(() => {
    const state = live.current;
    latestGetCode.current();
    pairing.computerName().then(
      (answer) => {
        if (state.gone || state.typed) return;
        setName(typeof answer === 'string' ? limitName(answer) : texts.current.thisComputer);
      },
      () => {
        if (!state.gone && !state.typed) setName(texts.current.thisComputer);
      },
    );
    const timer = setInterval(() => {
      if (!state.request) latestGetCode.current();
    }, RENEW_MS);
    return () => {
      state.gone = true;
      clearInterval(timer);
    };
  }, []);

  useEvent(
    'pair-request',
    (payload) => {
      setNote('');
      setError('');
      setRequest(requestOf(payload));
    },
    pairing.on,
  );
  useEvent(
    'pair-expired',
    () => {
      if (live.current.request) setNote(texts.current.requestExpired);
      setError('');
      setRequest(null);
      getCode();
    },
    pairing.on,
  );
  useEvent(
    'pair-denied',
    () => {
      setError('');
      setRequest(null);
      getCode();
    },
    pairing.on,
  );
  useEvent('paired', () => onPaired(), pairing.on);

  const onNameInput = (event) => {
    const field = event.currentTarget;
    const kept = limitName(field.value);
    if (kept !== field.value) field.value = kept;
    live.current.typed = true;
    setName(kept);
  };

  const trimmed = trimName(name);
  const decide = (allow) => {
    if (allow && trimmed === '') return;
    const asked = live.current.request;
    const call = allow ? pairing.decidePairing(true, trimmed) : pairing.decidePairing(false);
    call.then(
      () => {
        if (live.current.gone) return;
        setError('');
        if (!allow && live.current.request === asked) setRequest(null);
      },
      () => {
        if (!live.current.gone) setError(texts.current.sendFailed);
      },
    );
  };

  const lines = (
    <>
      {note && <p class="pairing-note">{note}</p>}
      {error && (
        <p class="pairing-error" role="alert">
          {error}
        </p>
      )}
    </>
  );

  if (request) {
    return (
      <main class="pairing" data-page="request">
        <Wordmark />
        <h1>{text.allowTitle}</h1>
        <p class="pairing-lead">
          <b class="pairing-phone" dir="auto">
            {request.phoneName}
          </b>
          {' ('}
          <span class="pairing-email" dir="auto">
            {request.email}
          </span>
          {')'}
          {text.wantsToDictate}
        </p>
        <label class="pairing-name">
          {text.nameThisComputer}
          <input type="text" value={name} onInput={onNameInput} autocomplete="off" spellcheck={false} />
        </label>
        <div class="pairing-actions">
          <button type="button" class="btn btn-secondary" data-action="deny" onClick={() => decide(false)}>
            {text.deny}
          </button>
          <button
            type="button"
            class="btn btn-primary"
            data-action="allow"
            disabled={trimmed === ''}
            onClick={() => decide(true)}
          >
            {text.allow}
          </button>
        </div>
        {error && (
          <p class="pairing-error" role="alert">
            {error}
          </p>
        )}
        <p class="pairing-footer">{text.allowOnlyKnown}</p>
      </main>
    );
  }

  return (
    <main class="pairing" data-page="qr">
      <Wordmark />
      <h1>{text.pairTitle}</h1>
      <ol class="pairing-steps">
        <li>
          <span class="pairing-step-n">1</span>
          <span>{text.step1}</span>
        </li>
        <li>
          <span class="pairing-step-n">2</span>
          <span>
            {text.step2Before}
            <b>{text.scanQr}</b>
            {text.step2Middle}
            <b>{text.pairComputer}</b>
            {text.step2After}
          </span>
        </li>
        <li>
          <span class="pairing-step-n">3</span>
          <span>
            {text.step3Before}
            <b>{text.allow}</b>
            {text.step3After}
          </span>
        </li>
      </ol>
      {qr && <QrBox svg={qr} label={text.qrLabel} />}
      {lines}
      <p class="pairing-footer">{text.codeRenews}</p>
    </main>
  );
}

// The code in its white box. The image node is built from the encoder's SVG and
// placed into the box, which has no rendered children of its own.
function QrBox({ svg, label }) {
  const box = useRef(null);
  useLayoutEffect(() => {
    const node = svgNode(svg);
    box.current.replaceChildren(...(node ? [node] : []));
  }, [svg]);
  return <div class="pairing-qr" role="img" aria-label={label} ref={box} />;
}
