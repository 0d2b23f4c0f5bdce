// The review card: the text that was not typed, or not cleanly, to copy, edit
// freely or fix word by word. It only renders the latest card state; every user
// action goes out through `send` as a "ui-event" and comes back as a new state.
// Props: { state: the latest UiState (reviewing), lang, text, fitRef, send(action) }
import { useCallback, useLayoutEffect, useRef } from 'preact/hooks';
import { EMPTY_FIX } from '../card/fix.js';
import { dragRegion } from '../frame/drag.js';
import { CardText } from './card_text.jsx';
import { FixPanel } from './fix_panel.jsx';
import { Filled } from './filled.jsx';
import { PencilIcon } from './card_icons.jsx';
import { fixLine } from '../card/view_model.js';
import './card.css';

const str = (value) => (typeof value === 'string' ? value : '');

// The card key of a key-down on the card, or null when the key is left alone.
function cardKey(event, editing) {
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest('.fix-panel, .card-word')) return null;
  // A key that composes text in an input method belongs to the edit box.
  if (event.isComposing) return null;
  if (event.key === 'Enter') {
    if (target?.closest('button')) return null; // Enter on a button is its click
    if (editing && event.shiftKey) return null; // a new line in the edit box
    return 'Enter';
  }
  if (event.key === 'Escape') return 'Escape';
  if (!editing && (event.code === 'KeyE' || event.key === 'e')) return 'e';
  return null;
}

export function Card({ state, text, fitRef, send }) {
  const fix = state.fix ?? EMPTY_FIX;
  const editing = state.editing === true;
  const panelOpen = !editing && fix.open !== undefined;
  const cardText = str(state.text);
  const container = useRef(null);
  const editBox = useRef(null);

  const ref = useCallback(
    (element) => {
      container.current = element;
      fitRef?.(element);
    },
    [fitRef],
  );

  // The edit box takes the focus while editing; otherwise the card does, unless
  // a fix panel is open (the panel focuses itself).
  useLayoutEffect(() => {
    if (editing) editBox.current?.focus();
    else if (!panelOpen) container.current?.focus();
  }, [editing, state.uttId, panelOpen]);

  const onKeyDown = (event) => {
    const key = cardKey(event, editing);
    if (key === null) return;
    event.preventDefault();
    send({ kind: 'key', key });
  };

  const last = fix.last !== undefined && !fix.last.undone ? fix.last : undefined;
  const asks = Array.isArray(fix.asks) ? fix.asks : [];

  return (
    <div ref={ref} class="card" tabIndex={-1} onKeyDown={onKeyDown} {...dragRegion}>
      {editing ? (
        <EditBox
          key={str(state.uttId)}
          boxRef={editBox}
          initial={typeof state.draft === 'string' ? state.draft : cardText}
          label={text.editText}
          send={send}
        />
      ) : (
        <>
          <CardText text={cardText} fixed={fix.fixed} send={send} />
          {panelOpen && (
            <FixPanel
              key={`${str(state.uttId)}:${fix.open.start}:${fix.open.end}`}
              card={state}
              fix={fix}
              text={text}
              send={send}
            />
          )}
          {!state.offline && asks.length > 0 && <AskLine ask={asks[0]} text={text} send={send} />}
          {last !== undefined ? (
            <FixLine last={last} text={text} send={send} />
          ) : (
            <p class="card-hint" {...dragRegion}>
              {text.clickToFix}
            </p>
          )}
        </>
      )}
      {state.note === 'partly_typed' && (
        <p class="card-note" {...dragRegion}>
          {text.partlyTyped}
        </p>
      )}
      {state.offline === true && (
        <p class="card-note" {...dragRegion}>
          {text.relayOffline}
        </p>
      )}
      <div class="card-buttons">
        {editing ? (
          <>
            <button type="button" onClick={() => send({ kind: 'copy' })}>
              {text.copy}
            </button>
            <button type="button" onClick={() => send({ kind: 'key', key: 'Escape' })}>
              {text.cancelEdit}
            </button>
          </>
        ) : (
          <>
            <button
              type="button"
              class="card-icon"
              aria-label={text.edit}
              title={text.edit}
              onClick={() => send({ kind: 'key', key: 'e' })}
            >
              <PencilIcon />
            </button>
            <button type="button" class="card-text-button" onClick={() => send({ kind: 'key', key: 'Escape' })}>
              {text.close}
            </button>
            <button type="button" class="card-primary" onClick={() => send({ kind: 'copy' })}>
              {text.copy}
            </button>
          </>
        )}
      </div>
    </div>
  );
}

// The free-edit box. Its content is set once when it opens and then belongs to
// the box: the drafts sent back in "ui-state" trail the typing, so writing them
// into the box would undo keys typed in between.
function EditBox({ boxRef, initial, label, send }) {
  useLayoutEffect(() => {
    if (boxRef.current) boxRef.current.value = initial;
  }, []);
  return (
    <textarea
      ref={boxRef}
      class="card-edit"
      dir="auto"
      aria-label={label}
      onInput={(event) => send({ kind: 'edit', text: event.currentTarget.value })}
    />
  );
}

function AskLine({ ask, text, send }) {
  return (
    <p class="card-fixline">
      <span>
        <Filled text={text.askRemember} values={{ heard: str(ask.heard), meant: str(ask.meant) }} />
      </span>
      <button type="button" onClick={() => send({ kind: 'ask_answer', remember: true })}>
        {text.remember}
      </button>
      <button type="button" onClick={() => send({ kind: 'ask_answer', remember: false })}>
        {text.no}
      </button>
    </p>
  );
}

function lineText(line, text) {
  switch (line.key) {
    case 'learnFailed':
      return Object.hasOwn(text.learnFailed, line.code) ? text.learnFailed[line.code] : text.learnFailed.unavailable;
    case 'willHear':
      return <Filled text={text.willHear} values={{ heard: str(line.request.heard), meant: str(line.request.meant) }} />;
    default:
      return text[line.key];
  }
}

function FixLine({ last, text, send }) {
  const line = fixLine(last);
  return (
    <p class="card-fixline" {...dragRegion}>
      <span>{lineText(line, text)}</span>
      {line.onlyHere && (
        <button type="button" class="card-link" onClick={() => send({ kind: 'fix_only_here' })}>
          {text.onlyHere}
        </button>
      )}
      <button type="button" class="card-link" onClick={() => send({ kind: 'fix_undo' })}>
        {text.undo}
      </button>
    </p>
  );
}
