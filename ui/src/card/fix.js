// The review card's word-fixing state and its pure reducer. `reduceFix` takes
// the card (a reviewing dictation state) and one input, and returns the card,
// the very same object when nothing changes. Spans count UTF-16 code units.

import { canRemember, sameWord, stripEdgePunctuation } from './words.js';

export const EMPTY_FIX = Object.freeze({ n: 0, fixed: Object.freeze([]), asks: Object.freeze([]) });

export function mayRemember(card, heard, meant) {
  return canRemember(heard, meant) && typeof card.lang === 'string' && !card.offline;
}

// A say-it attempt that still waits for the phone's result.
export function isSayWaiting(say) {
  return (
    say !== undefined &&
    (say.step === 'listening' || say.step === 'checking') &&
    say.uttId === undefined &&
    !say.timedOut
  );
}

export function learnRequest(uttId, n, heard, meant) {
  return { reqId: `${uttId}#${n}`, heard: heard.trim(), meant: meant.trim(), status: 'pending' };
}

export function unlearnMessage(request) {
  return {
    type: 'term_unlearn',
    word_id: request.wordId,
    mishearing_id: request.mishearingId ?? null,
    remove_word: request.created === true,
  };
}

// A say left without an open span is dropped; the controller applies this
// after every `reduceFix`.
export function dropStraySay(card) {
  const fix = card.fix;
  if (fix === undefined || fix.say === undefined || fix.open !== undefined) return card;
  return withFix(card, without(fix, 'say'));
}

export function reduceFix(card, input) {
  const fix = card.fix ?? EMPTY_FIX;
  switch (input.type) {
    case undefined:
      break;
    case 'error':
      if (input.code !== 'asr_unavailable' || !isSayWaiting(fix.say)) return card;
      return withFix(card, { ...fix, say: { ...fix.say, timedOut: true, failed: true } });
    case 'practice_result':
      return practiceResult(card, fix, input);
    case 'term_learned':
      return termLearned(card, fix, input);
    default:
      return card;
  }
  switch (input.kind) {
    case 'relay_online':
      if (!fix.owed || fix.owed.length === 0) return card;
      return withFix(card, { ...without(fix, 'owed'), sent: [...(fix.sent ?? []), ...fix.owed] });
    case 'say_timeout':
      if (!isSayWaiting(fix.say) || fix.say.arm !== input.arm) return card;
      return withFix(card, { ...fix, say: { ...fix.say, timedOut: true } });
    case 'relay_offline':
      return relayLost(card, fix);
  }
  if (card.editing) return card;
  switch (input.kind) {
    case 'fix_open':
      return openSpan(card, fix, input.span);
    case 'fix_close':
      return fix.open === undefined ? card : withFix(card, without(fix, 'open'));
    case 'fix_apply':
      return applyFix(card, fix, input.meant, input.remember === true);
    case 'fix_undo':
      return undoFix(card, fix);
    case 'fix_only_here':
      return onlyHere(card, fix);
    case 'ask_answer':
      return answerAsk(card, fix, input.remember === true);
    case 'say_start':
      return startSay(card, fix, input.meant);
    case 'say_remember':
      return sayRemember(card, fix);
    case 'say_cancel':
      if (fix.say === undefined) return card;
      return withFix(card, without(fix, fix.say.remembered ? ['say', 'open'] : 'say'));
    default:
      return card;
  }
}

function without(record, keys) {
  const out = { ...record };
  for (const key of Array.isArray(keys) ? keys : [keys]) delete out[key];
  return out;
}

function withFix(card, fix, changes) {
  return { ...card, ...changes, fix };
}

function sameSpan(a, b) {
  return a !== undefined && b !== undefined && a.start === b.start && a.end === b.end;
}

function validSpan(card, span) {
  return (
    span !== null &&
    typeof span === 'object' &&
    Number.isInteger(span.start) &&
    Number.isInteger(span.end) &&
    span.start >= 0 &&
    span.end <= card.text.length &&
    span.start < span.end
  );
}

function openSpan(card, fix, span) {
  if (!validSpan(card, span)) return card;
  // Bordering a fixed span is fine; sharing a code unit with one is not.
  if (fix.fixed.some((f) => span.start < f.end && f.start < span.end)) return card;
  if (sameSpan(fix.open, span) && fix.say === undefined) return card;
  return withFix(card, { ...without(fix, 'say'), open: { start: span.start, end: span.end } });
}

function applyFix(card, fix, meantIn, remember) {
  const open = fix.open;
  const meant = typeof meantIn === 'string' ? meantIn : '';
  if (open === undefined || !validSpan(card, open) || meant.trim() === '') return card;
  const oldWord = card.text.slice(open.start, open.end);
  if (meant === oldWord) return card;

  const text = card.text.slice(0, open.start) + meant + card.text.slice(open.end);
  const span = { start: open.start, end: open.start + meant.length };
  const delta = span.end - open.end;
  const fixed = fix.fixed.map((f) => (f.start >= open.end ? { start: f.start + delta, end: f.end + delta } : f));
  fixed.push(span);

  let n = fix.n;
  const learns = [];
  if (remember && mayRemember(card, oldWord, meant)) {
    n += 1;
    learns.push(learnRequest(card.uttId, n, oldWord, meant));
  }
  const next = { ...without(fix, 'open'), n, fixed, last: { before: card.text, span, meant, learns } };
  return withFix(card, next, { text });
}

// Adds the learn heard -> meant to the latest fix, when it may still learn.
function addLearnToLast(card, heard, meant) {
  const fix = card.fix ?? EMPTY_FIX;
  const last = fix.last;
  if (last === undefined || last.undone || last.onlyHere) return card;
  if (last.learns.some((r) => sameWord(r.heard, heard))) return card;
  if (!mayRemember(card, heard, meant)) return card;
  const n = fix.n + 1;
  const learns = [...last.learns, learnRequest(card.uttId, n, heard, meant)];
  return withFix(card, { ...fix, n, last: { ...last, learns } });
}

// Unlearns go out at once while online, else wait in `owed`.
function addUnlearns(card, fix, messages) {
  if (messages.length === 0) return fix;
  const list = card.offline ? 'owed' : 'sent';
  return { ...fix, [list]: [...(fix[list] ?? []), ...messages] };
}

// Withdraws the learns of `last`: pending ones join `undoing` (their reply
// withdraws them later), ok ones are unlearned now.
function withdrawLearns(card, fix, learns) {
  const pending = learns.filter((r) => r.status === 'pending').map((r) => r.reqId);
  const unlearns = learns.filter((r) => r.status === 'ok' && typeof r.wordId === 'string').map(unlearnMessage);
  let next = fix;
  if (pending.length > 0) {
    const undoing = fix.undoing ?? [];
    next = { ...next, undoing: [...undoing, ...pending.filter((id) => !undoing.includes(id))] };
  }
  return addUnlearns(card, next, unlearns);
}

function undoFix(card, fix) {
  const last = fix.last;
  if (last === undefined || last.undone) return card;
  const shift = last.before.length - card.text.length;
  const fixed = fix.fixed
    .filter((f) => !sameSpan(f, last.span))
    .map((f) => (shift !== 0 && f.start >= last.span.end ? { start: f.start + shift, end: f.end + shift } : f));
  const next = withdrawLearns(card, { ...without(fix, 'open'), fixed, last: { ...last, undone: true } }, last.learns);
  return withFix(card, next, { text: last.before });
}

function onlyHere(card, fix) {
  const last = fix.last;
  if (last === undefined || last.undone || last.learns.length === 0) return card;
  const next = withdrawLearns(card, { ...fix, last: { ...last, learns: [], onlyHere: true } }, last.learns);
  return withFix(card, next);
}

function answerAsk(card, fix, remember) {
  const ask = fix.asks[0];
  if (ask === undefined || card.offline) return card;
  const asks = fix.asks.slice(1);
  if (!remember || !mayRemember(card, ask.heard, ask.meant)) return withFix(card, { ...fix, asks });
  const n = fix.n + 1;
  const last = {
    before: card.text,
    span: { start: 0, end: 0 },
    meant: ask.meant,
    learns: [learnRequest(card.uttId, n, ask.heard, ask.meant)],
  };
  return withFix(card, { ...fix, n, asks, last });
}

function startSay(card, fix, meantIn) {
  const meant = typeof meantIn === 'string' ? meantIn.trim() : '';
  if (fix.open === undefined || meant === '' || card.offline || typeof card.lang !== 'string') return card;
  const n = fix.n + 1;
  const previous = fix.say;
  const say = { step: previous?.remembered ? 'checking' : 'listening', meant, arm: n };
  if (previous?.remembered) say.remembered = true;
  const seen = [...(previous?.seen ?? [])];
  if (previous?.uttId !== undefined) seen.push(previous.uttId);
  if (seen.length > 0) say.seen = seen;
  return withFix(card, { ...fix, n, say });
}

function sayRemember(card, fix) {
  const say = fix.say;
  const open = fix.open;
  if (say === undefined || say.step !== 'heard' || say.remembered || open === undefined) return card;
  if (typeof say.heard !== 'string' || say.heard.trim() === '') return card;
  const oldWord = card.text.slice(open.start, open.end);

  let next = applyFix(card, fix, say.meant, true);
  if (next === card) {
    // The word already reads as meant: the fix is the learn of what was heard.
    next = withFix(card, { ...fix, last: { before: card.text, span: { ...open }, meant: say.meant, learns: [] } });
  }
  const heard = stripEdgePunctuation(say.heard.trim());
  if (!sameWord(heard, oldWord) && !sameWord(heard, say.meant)) next = addLearnToLast(next, heard, say.meant);

  const last = next.fix.last;
  if (last === undefined || (next.text === card.text && last.learns.length === 0)) return card;
  return withFix(next, { ...next.fix, open: { ...last.span }, say: { ...say, remembered: true } });
}

function practiceResult(card, fix, input) {
  const say = fix.say;
  const uttId = input.utt_id;
  const text = typeof input.text === 'string' ? input.text : '';
  if (say === undefined || typeof uttId !== 'string') return card;

  if (say.uttId === undefined) {
    if (say.step !== 'listening' && say.step !== 'checking') return card;
    if (say.seen?.includes(uttId)) return card;
    const checking = say.step === 'checking';
    const taken = { ...without(say, ['timedOut', 'failed']), uttId, heard: text, step: checking ? 'checked' : 'heard' };
    if (checking) taken.ok = sameWord(text, say.meant);
    let next = withFix(card, { ...fix, say: taken });
    if (checking && !taken.ok && text.trim() !== '' && fix.last && sameSpan(fix.open, fix.last.span)) {
      next = addLearnToLast(next, stripEdgePunctuation(text.trim()), say.meant);
    }
    return next;
  }
  if (say.uttId !== uttId) return card;
  const replaced = { ...say, heard: text };
  if (say.step === 'checked') replaced.ok = sameWord(text, say.meant);
  if (replaced.heard === say.heard && replaced.ok === say.ok) return card;
  return withFix(card, { ...fix, say: replaced });
}

function termLearned(card, fix, input) {
  const reqId = input.req_id;
  if (typeof reqId !== 'string') return card;
  const ok = input.ok === true;
  let next = fix;

  const last = fix.last;
  const index = last ? last.learns.findIndex((r) => r.reqId === reqId && r.status === 'pending') : -1;
  let answered;
  if (index >= 0) {
    const request = last.learns[index];
    if (ok) {
      answered = { ...request, status: 'ok', mishearingId: typeof input.mishearing_id === 'string' ? input.mishearing_id : null, created: input.created === true };
      if (typeof input.word_id === 'string') answered.wordId = input.word_id;
    } else {
      answered = { ...request, status: 'failed' };
      if (typeof input.code === 'string') answered.code = input.code;
    }
    const learns = last.learns.map((r, i) => (i === index ? answered : r));
    next = { ...next, last: { ...last, learns } };
  }

  if (fix.undoing?.includes(reqId)) {
    const undoing = fix.undoing.filter((id) => id !== reqId);
    next = undoing.length > 0 ? { ...next, undoing } : without(next, 'undoing');
    if (ok && typeof input.word_id === 'string') {
      next = addUnlearns(card, next, [
        unlearnMessage({ wordId: input.word_id, mishearingId: input.mishearing_id, created: input.created }),
      ]);
    }
  }
  return next === fix ? card : withFix(card, next);
}

function relayLost(card, fix) {
  let next = fix;
  const last = fix.last;
  if (last && last.learns.some((r) => r.status === 'pending')) {
    const learns = last.learns.map((r) => (r.status === 'pending' ? { ...r, status: 'failed', code: 'unavailable' } : r));
    next = { ...next, last: { ...last, learns } };
  }
  if (isSayWaiting(fix.say)) next = { ...next, say: { ...fix.say, timedOut: true, failed: true } };
  return next === fix ? card : withFix(card, next);
}
