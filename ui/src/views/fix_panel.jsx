// The fix panel of the open word or phrase: an input to type the meant word,
// Fix, and a microphone that starts a say-it attempt; while an attempt is under
// way the say panel takes the input's place. Escape anywhere inside closes it.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { fixPanelRules, mayLearn, sayDisplay } from '../card/view_model.js';
import { sameWord } from '../card/words.js';
import { Filled } from './filled.jsx';
import { MicIcon } from './card_icons.jsx';

const str = (value) => (typeof value === 'string' ? value : '');

export function FixPanel({ card, fix, text, send }) {
  const spanText = str(card.text).slice(fix.open.start, fix.open.end);
  // The panel's own state: what is typed in its input (kept while the say panel shows).
  const [input, setInput] = useState(spanText);
  const onKeyDown = (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    send({ kind: 'fix_close' });
  };
  return (
    <div class="fix-panel" onKeyDown={onKeyDown}>
      {fix.say !== undefined ? (
        <SayPanel card={card} say={fix.say} text={text} send={send} />
      ) : (
        <FixInput card={card} spanText={spanText} input={input} setInput={setInput} text={text} send={send} />
      )}
    </div>
  );
}

function FixInput({ card, spanText, input, setInput, text, send }) {
  const field = useRef(null);
  useLayoutEffect(() => field.current?.focus(), []);
  const rules = fixPanelRules(card, spanText, input);
  const meant = input.trim();
  const apply = () => send({ kind: 'fix_apply', meant, remember: rules.remember });
  const onKeyDown = (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    apply();
  };
  return (
    <>
      <div class="fix-row">
        <div class="fix-box">
          <input
            ref={field}
            class="fix-input"
            type="text"
            dir="auto"
            aria-label={text.editText}
            value={input}
            onInput={(event) => setInput(event.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          <button
            type="button"
            class="fix-mic"
            aria-label={text.sayIt}
            title={text.sayIt}
            disabled={!rules.remember || meant === ''}
            onClick={() => send({ kind: 'say_start', meant })}
          >
            <MicIcon />
          </button>
        </div>
        <button type="button" class="fix-primary" onClick={apply}>
          {text.fix}
        </button>
      </div>
      {rules.mayLearn && rules.tooLong && <p class="fix-note">{text.tooLong}</p>}
    </>
  );
}

function SayPanel({ card, say, text, send }) {
  const panel = useRef(null);
  const display = sayDisplay(say);
  const learn = mayLearn(card);
  const meant = str(say.meant);
  const heard = str(say.heard);

  // Whenever the display changes, the focus goes to the first button that can
  // take it, or to the panel when there is none.
  useLayoutEffect(() => {
    const button = panel.current?.querySelector('button:not([disabled])');
    (button ?? panel.current)?.focus();
  }, [display, say.step, say.remembered === true]);

  const tryAgain = (
    <button key="again" type="button" disabled={!learn} onClick={() => send({ kind: 'say_start', meant })}>
      {text.tryAgain}
    </button>
  );
  let line;
  let buttons = [];
  switch (display) {
    case 'waiting':
      line = <Filled text={text.sayListening} values={{ meant }} />;
      buttons = [
        <button key="cancel" type="button" onClick={() => send({ kind: 'say_cancel' })}>
          {text.cancel}
        </button>,
      ];
      break;
    case 'no_result':
      line = say.failed ? text.sayFailed : text.noPress;
      buttons = [tryAgain];
      break;
    case 'nothing':
      line = text.heardNothing;
      buttons = [tryAgain];
      break;
    case 'checked':
      line = say.ok ? (
        <Filled text={text.checkedOk} values={{ meant }} />
      ) : (
        <Filled text={text.stillHeard} values={{ heard, meant }} />
      );
      break;
    default:
      line = sameWord(heard, meant) ? text.heardRight : <Filled text={text.zuliHeard} values={{ heard }} />;
      if (learn && say.remembered) {
        buttons = [
          <button key="check" type="button" class="fix-primary" onClick={() => send({ kind: 'say_start', meant })}>
            {text.check}
          </button>,
        ];
      } else if (learn) {
        buttons = [
          <button key="remember" type="button" class="fix-primary" onClick={() => send({ kind: 'say_remember' })}>
            {text.fixRemember}
          </button>,
          tryAgain,
        ];
      } else {
        buttons = [tryAgain];
      }
  }
  return (
    <div ref={panel} class="fix-say" tabIndex={-1}>
      <p class="fix-say-line">{line}</p>
      {display === 'heard' && <input class="fix-input" type="text" dir="auto" readOnly aria-label={text.editText} value={meant} />}
      {buttons.length > 0 && <div class="fix-buttons">{buttons}</div>}
    </div>
  );
}
