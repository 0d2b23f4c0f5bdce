// The dictation controller's pure reducer. `nextUiState(state, input)` returns
// the next `UiState`, or the very same object when the input changes nothing;
// states are replaced, never changed in place. Phone messages carry `type`
// (fields in snake_case, read by name), local and card inputs carry `kind`.
//
// Optional flags (`divergence`, `typeFailed`, `userCancel`, `offline`,
// `awaitingPreview`, `editing`, ...) are present only while true, except
// `editableAtStart`, which keeps the probe's false answer.

import { dropStraySay, reduceFix } from '../card/fix.js';
import { MAX_ASKS, wordDiffPairs } from '../card/words.js';
import {
  MAX_RETYPE_UNITS,
  appendTyped,
  cleanText,
  commonPrefixLength,
  diverged,
  isUnsafeText,
  repairLength,
} from './text_rules.js';

export const IDLE_STATE = Object.freeze({ phase: 'idle' });

const PARTLY_TYPED = 'partly_typed';

function str(value) {
  return typeof value === 'string' ? value : '';
}

function count(value) {
  return Number.isInteger(value) && value > 0 ? value : 0;
}

// `state` with `changes` applied; a change to undefined removes the field. The
// same object comes back when no field would change.
function patch(state, changes) {
  let changed = false;
  const out = { ...state };
  for (const [key, value] of Object.entries(changes)) {
    if (value === undefined) {
      if (key in out) {
        delete out[key];
        changed = true;
      }
    } else if (out[key] !== value) {
      out[key] = value;
      changed = true;
    }
  }
  return changed ? out : state;
}

function reasonOf(message) {
  return typeof message.reason === 'string' && message.reason !== '' ? message.reason : 'failed';
}

// ---- Shapes and predicates ----

export function lastUtterance(state) {
  switch (state.phase) {
    case 'closed':
      return state.last;
    case 'listening':
      return { uttId: state.uttId, typed: state.typed, onCard: state.mode === 'card' };
    case 'finishing':
      return { uttId: state.uttId, typed: state.typed, onCard: false };
    case 'reviewing':
      return { uttId: state.uttId, typed: state.typed, onCard: true };
    default:
      return undefined;
  }
}

// Live text of this state goes to the bubble rather than being typed.
export function isCardLike(state) {
  return (
    state.phase === 'listening' &&
    (state.mode === 'card' || (state.mode === 'undecided' && state.editableAtStart !== true))
  );
}

export function isTypingLike(state) {
  return state.phase === 'finishing' || (state.phase === 'listening' && !isCardLike(state));
}

// Idle, or closed with nothing owed, awaited or under way: a type-again or a
// tray card may start.
function isSettled(state) {
  if (state.phase === 'idle') return true;
  return (
    state.phase === 'closed' &&
    state.owes === undefined &&
    !state.awaitingPreview &&
    state.retyping === undefined &&
    state.takeBack === undefined &&
    state.typingAgain === undefined
  );
}

export function closeUtterance(state, reason, options = {}) {
  const out = { phase: 'closed', uttId: state.uttId, reason };
  const last = options.last ?? lastUtterance(state);
  if (last !== undefined) out.last = last;
  if (options.owes !== undefined) out.owes = options.owes;
  if (options.awaitingPreview) out.awaitingPreview = true;
  return out;
}

export function openReview({ uttId, typed, original, text, note, offline, lang }) {
  const out = { phase: 'reviewing', uttId, text, original, typed };
  if (note !== undefined) out.note = note;
  if (offline) out.offline = true;
  out.discardSent = !offline;
  if (typeof lang === 'string') out.lang = lang;
  return out;
}

// The card text for `original` when `typed` went out: the rest after it when
// it cleanly leads `original`, else all of `original` with the partly-typed note.
function cardText(original, typed, clean) {
  if (clean && original.startsWith(typed)) return { text: original.slice(typed.length) };
  return { text: original, note: PARTLY_TYPED };
}

// ---- Entry ----

export function nextUiState(state, input) {
  if (input === null || typeof input !== 'object') return state;
  if (typeof input.type === 'string') return onPhoneMessage(state, input);
  if (typeof input.kind === 'string') return onLocalInput(state, input);
  return state;
}

function fixCard(card, input) {
  return dropStraySay(reduceFix(card, input));
}

// ---- Phone messages ----

function onPhoneMessage(state, message) {
  switch (message.type) {
    case 'utt_started':
      return startListening(state, message);
    case 'error':
      if (state.phase === 'reviewing') return fixCard(state, message);
      if ((state.phase === 'listening' || state.phase === 'finishing') && message.code === 'asr_unavailable') {
        return closeUtterance(state, 'asr_unavailable');
      }
      return state;
    case 'term_learned':
    case 'practice_result':
      return state.phase === 'reviewing' ? fixCard(state, message) : state;
    case 'retype':
      return startRetype(state, message);
    case 'type_again':
      return startTypeAgain(state, message);
    case 'key_press':
    case 'pointer_click':
      return state;
  }
  if (typeof message.utt_id !== 'string' || message.utt_id !== state.uttId) return state;
  switch (state.phase) {
    case 'listening':
      return listeningMessage(state, message);
    case 'finishing':
      return finishingMessage(state, message);
    case 'reviewing':
      return reviewingMessage(state, message);
    case 'closed':
      return message.type === 'preview' && state.awaitingPreview ? previewAfterClose(state, str(message.original)) : state;
    default:
      return state;
  }
}

function startListening(state, message) {
  const uttId = message.utt_id;
  if (typeof uttId !== 'string') return state;
  const known = lastUtterance(state);
  const prior = known !== undefined && known.uttId === uttId ? known : undefined;
  return {
    phase: 'listening',
    uttId,
    rev: 0,
    frozen: '',
    rawTail: '',
    mode: prior?.onCard ? 'card' : 'undecided',
    typed: prior?.typed ?? '',
    inflight: false,
  };
}

// Messages that listening and finishing treat alike.
function liveMessage(state, message) {
  switch (message.type) {
    case 'utt_words':
      return typeof message.lang === 'string' ? patch(state, { lang: message.lang }) : state;
    case 'user_cancel':
      return patch(state, { userCancel: true });
    case 'inserted':
      if (message.ok === true) return state;
      if (message.reason === 'discarded' && state.userCancel) return cancelWithTakeBack(state);
      return closeUtterance(state, reasonOf(message));
    case 'status':
      if (message.code === 'nothing_heard' || message.code === 'superseded') return closeUtterance(state, message.code);
      return state;
    default:
      return state;
  }
}

function listeningMessage(state, message) {
  switch (message.type) {
    case 'live_view': {
      if (typeof message.rev !== 'number' || !(message.rev > state.rev)) return state;
      const next = { ...state, rev: message.rev, frozen: str(message.frozen), rawTail: str(message.raw_tail) };
      return next.inflight ? next : planLiveTyping(next);
    }
    case 'preview':
      return previewWhileListening(state, str(message.original));
    default:
      return liveMessage(state, message);
  }
}

function finishingMessage(state, message) {
  switch (message.type) {
    case 'live_view':
    case 'preview':
    case 'do_insert':
      return state;
    case 'inserted':
      if (message.ok === true) {
        return closeUtterance(state, 'inserted', { last: { uttId: state.uttId, typed: state.typed, onCard: false } });
      }
      return liveMessage(state, message);
    default:
      return liveMessage(state, message);
  }
}

function reviewingMessage(card, message) {
  switch (message.type) {
    case 'utt_words':
      return typeof message.lang === 'string' ? patch(card, { lang: message.lang }) : card;
    case 'preview':
      return card.awaitingPreview ? previewToCard(card, str(message.original)) : card;
    case 'inserted':
      if (message.ok === true) return card;
      if (message.reason === 'discarded' && card.discardSent) return card;
      return closeUtterance(card, reasonOf(message));
    case 'status':
      if (message.code === 'nothing_heard' || message.code === 'superseded') return closeUtterance(card, message.code);
      return card;
    default:
      return card;
  }
}

// ---- Live typing ----

// Decides whether a type call is due for a listening state with no call under way.
function planLiveTyping(state) {
  if (state.mode === 'card') return state;
  if (diverged(state.frozen, state.typed)) {
    const erase = isTypingLike(state) ? repairLength(state.typed, state.frozen, state.fixes) : null;
    if (erase !== null) return { ...state, inflight: true, erase };
    return { ...state, mode: 'card', divergence: true };
  }
  if (state.frozen.length > state.typed.length) return patch(state, { inflight: true });
  return state;
}

// `typed` after a typing result, with the repair counted.
function withTypingResult(state, input) {
  const erased = count(input.erased);
  const next = { ...state, typed: appendTyped(state.typed, erased, str(input.text)) };
  if (erased > 0) next.fixes = (state.fixes ?? 0) + 1;
  return next;
}

function listeningTyped(state, input) {
  const next = withTypingResult(state, input);
  next.inflight = false;
  delete next.erase;
  if (next.mode !== 'card') next.mode = 'typing';
  return planLiveTyping(next);
}

function listeningTypeFailed(state) {
  const next = { ...state, mode: 'card', inflight: false, typeFailed: true };
  if (state.erase !== undefined) {
    delete next.erase;
    next.divergence = true;
  }
  return next;
}

function toFinishing(state, original, inflight, erase) {
  const out = { phase: 'finishing', uttId: state.uttId, typed: state.typed, original, inflight };
  if (erase !== undefined) out.erase = erase;
  if (state.fixes !== undefined) out.fixes = state.fixes;
  if (state.lang !== undefined) out.lang = state.lang;
  // A cancel reported before the final text still has to take the text back.
  if (state.userCancel) out.userCancel = true;
  return out;
}

function previewWhileListening(state, original) {
  const typingLike = isTypingLike(state);
  if (typingLike && original.startsWith(state.typed)) {
    const inflight = state.inflight || original.length > state.typed.length;
    // A repair call already under way keeps its erase.
    return toFinishing(state, original, inflight, state.inflight ? state.erase : undefined);
  }
  if (typingLike && !state.inflight) {
    const erase = repairLength(state.typed, original, state.fixes);
    if (erase !== null) return toFinishing(state, original, true, erase);
  }
  return openReview({
    uttId: state.uttId,
    typed: state.typed,
    original,
    ...cardText(original, state.typed, !state.divergence),
    offline: false,
    lang: state.lang,
  });
}

function finishingTyped(state, input) {
  const next = withTypingResult(state, input);
  if (!next.original.startsWith(next.typed)) {
    const erase = repairLength(next.typed, next.original, next.fixes);
    if (erase !== null) return { ...next, inflight: true, erase };
    return openReview({
      uttId: next.uttId,
      typed: next.typed,
      original: next.original,
      text: next.original,
      note: PARTLY_TYPED,
      offline: false,
      lang: next.lang,
    });
  }
  delete next.erase;
  next.inflight = next.original.length > next.typed.length;
  return next;
}

function finishingTypeFailed(state) {
  return openReview({
    uttId: state.uttId,
    typed: state.typed,
    original: state.original,
    ...cardText(state.original, state.typed, state.erase === undefined),
    offline: false,
    lang: state.lang,
  });
}

// ---- Losing the relay, late previews ----

function relayLost(state) {
  const listening = state.phase === 'listening';
  const target = listening ? state.frozen : state.original;
  const div = listening && state.divergence === true;
  if (!div && (target === state.typed || (listening && state.typed.startsWith(target)))) {
    return closeUtterance(state, 'typed', listening ? { awaitingPreview: true } : { owes: 'accept' });
  }
  const card = openReview({
    uttId: state.uttId,
    typed: state.typed,
    original: target,
    ...cardText(target, state.typed, !div),
    offline: true,
    lang: state.lang,
  });
  if (listening) card.awaitingPreview = true;
  return card;
}

function previewToCard(card, original) {
  const prefix = card.note === undefined && original.startsWith(card.typed);
  if (prefix && original === card.typed) {
    const out = { phase: 'finishing', uttId: card.uttId, typed: card.typed, original, inflight: false };
    if (card.lang !== undefined) out.lang = card.lang;
    return out;
  }
  const next = { ...card, original, discardSent: true, ...cardText(original, card.typed, prefix) };
  delete next.offline;
  delete next.awaitingPreview;
  return next;
}

function previewAfterClose(state, original) {
  const last = state.last;
  if (last === undefined || last.onCard) return patch(state, { awaitingPreview: undefined });
  if (original.startsWith(last.typed)) {
    return {
      phase: 'finishing',
      uttId: state.uttId,
      typed: last.typed,
      original,
      inflight: original.length > last.typed.length,
    };
  }
  return openReview({
    uttId: state.uttId,
    typed: last.typed,
    original,
    text: original,
    note: PARTLY_TYPED,
    offline: false,
  });
}

// ---- Local inputs ----

function onLocalInput(state, input) {
  if (input.kind === 'open_last') return openLast(state, input);
  if (input.kind === 'unpaired') return state.phase === 'reviewing' ? closeUtterance(state, 'unpaired') : state;
  switch (state.phase) {
    case 'reviewing':
      return reviewingInput(state, input);
    case 'closed':
      return closedInput(state, input);
    case 'listening':
    case 'finishing':
      break;
    default:
      return state;
  }
  if (input.kind === 'relay_offline') return relayLost(state);
  if (typeof input.uttId !== 'string' || input.uttId !== state.uttId) return state;
  if (state.phase === 'listening') {
    switch (input.kind) {
      case 'focus_probe':
        return patch(state, { editableAtStart: input.editable === true && input.trusted === true });
      case 'typed':
        return listeningTyped(state, input);
      case 'type_failed':
        return listeningTypeFailed(state);
      default:
        return state;
    }
  }
  switch (input.kind) {
    case 'typed':
      return finishingTyped(state, input);
    case 'type_failed':
      return finishingTypeFailed(state);
    default:
      return state;
  }
}

// ---- The card ----

function reviewingInput(card, input) {
  switch (input.kind) {
    case 'typed':
      return input.uttId === card.uttId ? cardTyped(card, input) : card;
    case 'key':
      return cardKey(card, input.key);
    case 'edit':
      return card.editing && typeof input.text === 'string' ? patch(card, { draft: input.text }) : card;
    case 'copy':
      return cardCopy(card);
    case 'relay_offline':
      return fixCard(patch(card, { offline: true }), input);
    case 'relay_online': {
      const next = card.offline
        ? patch(card, { offline: undefined, discardSent: card.awaitingPreview ? card.discardSent : true })
        : card;
      return fixCard(next, input);
    }
    case 'fix_open':
    case 'fix_close':
    case 'fix_apply':
    case 'fix_undo':
    case 'fix_only_here':
    case 'ask_answer':
    case 'say_start':
    case 'say_remember':
    case 'say_cancel':
    case 'say_timeout':
      return fixCard(card, input);
    default:
      return card;
  }
}

// A live type call that was under way when the card opened has come back.
function cardTyped(card, input) {
  const typed = appendTyped(card.typed, count(input.erased), str(input.text));
  if (
    card.note === undefined &&
    !card.editing &&
    card.original.startsWith(typed) &&
    typed.length === card.original.length
  ) {
    return closeUtterance(card, 'typed', {
      last: { uttId: card.uttId, typed, onCard: false },
      awaitingPreview: card.awaitingPreview,
      owes: !card.awaitingPreview && !card.discardSent ? 'accept' : undefined,
    });
  }
  const next = { ...card, typed, ...cardText(card.original, typed, card.note === undefined) };
  delete next.fix;
  return next;
}

function cardKey(card, key) {
  switch (key) {
    case 'Enter':
      return card.editing ? cardCopy(card) : { ...card, copies: (card.copies ?? 0) + 1 };
    case 'Escape':
      if (card.editing) return patch(card, { editing: undefined, draft: undefined });
      if (card.source === 'tray') return card.under ?? closeUtterance(card, 'discarded');
      return closeUtterance(card, 'discarded', {
        awaitingPreview: card.awaitingPreview,
        owes: !card.awaitingPreview && !card.discardSent ? 'discard' : undefined,
      });
    case 'e':
      return card.editing ? card : { ...card, editing: true, draft: card.text };
    default:
      return card;
  }
}

// Copies once; while editing, first commits the draft. A changed text starts
// the word fixes afresh, keeping the counter and the unlearn bookkeeping.
function cardCopy(card) {
  const next = { ...card, copies: (card.copies ?? 0) + 1 };
  if (!card.editing) return next;
  const draft = card.draft ?? card.text;
  delete next.editing;
  delete next.draft;
  if (draft === card.text) return next;
  next.text = draft;
  const asks =
    typeof card.lang === 'string' && !card.offline ? wordDiffPairs(card.text, draft).slice(0, MAX_ASKS) : [];
  const old = card.fix;
  if (old === undefined && asks.length === 0) return next;
  const fix = { n: old?.n ?? 0, fixed: [], asks };
  for (const key of ['owed', 'sent', 'undoing']) if (old?.[key] !== undefined) fix[key] = old[key];
  next.fix = fix;
  return next;
}

// ---- Closed: take-back, retype, type-again ----

// Step 4 of a cancel: erase what was typed when that is safe, else keep it.
function decideTakeBack(closed) {
  const typed = closed.last?.typed ?? '';
  if (typed === '') return closed;
  if (isUnsafeText(typed)) return { ...closed, kept: 'unsafe' };
  if (typed.length > MAX_RETYPE_UNITS) return { ...closed, kept: 'too_long' };
  return { ...closed, last: { ...closed.last, typed: '' }, takeBack: { out: typed } };
}

function cancelWithTakeBack(state) {
  const closed = closeUtterance(state, 'discarded');
  if (state.phase === 'listening' && state.mode === 'card') {
    if (state.typed !== '') closed.kept = state.typeFailed ? 'focus_lost' : 'card';
    return closed;
  }
  if (state.inflight) {
    closed.takeBack = 'after_call';
    return closed;
  }
  return decideTakeBack(closed);
}

function closedInput(state, input) {
  const last = state.last;
  switch (input.kind) {
    case 'typed': {
      if (last === undefined || input.uttId !== last.uttId) return state;
      const next = { ...state, last: { ...last, typed: appendTyped(last.typed, count(input.erased), str(input.text)) } };
      if (state.takeBack !== 'after_call') return next;
      delete next.takeBack;
      return decideTakeBack(next);
    }
    case 'type_failed': {
      if (state.takeBack !== 'after_call' || last === undefined || input.uttId !== last.uttId) return state;
      const next = { ...state };
      delete next.takeBack;
      if (last.typed !== '') next.kept = 'focus_lost';
      return next;
    }
    case 'take_back_done': {
      const takeBack = state.takeBack;
      if (input.uttId !== state.uttId || takeBack === null || typeof takeBack !== 'object') return state;
      const next = { ...state };
      delete next.takeBack;
      if (input.ok !== true && last !== undefined) next.last = { ...last, typed: takeBack.out };
      return next;
    }
    case 'retype_done': {
      if (input.uttId !== state.uttId || state.retyping === undefined) return state;
      const next = { ...state };
      delete next.retyping;
      if (input.outcome === 'typed' && last !== undefined) next.last = { ...last, typed: state.retyping.text };
      return next;
    }
    case 'type_again_done': {
      if (input.uttId !== state.uttId || state.typingAgain === undefined) return state;
      if (input.outcome !== 'typed') return state.beforeAgain ?? IDLE_STATE;
      return {
        phase: 'closed',
        uttId: state.uttId,
        reason: 'inserted',
        last: { uttId: state.uttId, typed: state.typingAgain, onCard: false },
      };
    }
    case 'relay_online':
      return patch(state, { owes: undefined });
    default:
      return state;
  }
}

// The retype plan for a phone's retype on `state`: {answer} when it is
// answered at once ({ok: true}, or {ok: false, reason}), else {retyping}.
function planRetype(state, message) {
  const last = state.phase === 'closed' ? state.last : undefined;
  const isLast =
    last !== undefined &&
    (state.reason === 'inserted' || state.reason === 'typed') &&
    state.owes === undefined &&
    !state.awaitingPreview &&
    last.uttId === message.utt_id &&
    last.onCard === false &&
    last.typed !== '';
  if (!isLast) return { answer: { ok: false, reason: 'not_last' } };
  if (state.retyping !== undefined) return { answer: { ok: false, reason: 'failed' } };
  const cleaned = cleanText(str(message.text));
  if (cleaned === last.typed) return { answer: { ok: true } };
  const common = commonPrefixLength(last.typed, cleaned);
  const out = last.typed.slice(common);
  if (isUnsafeText(out)) return { answer: { ok: false, reason: 'failed' } };
  if (out.length > MAX_RETYPE_UNITS) return { answer: { ok: false, reason: 'too_long' } };
  return { retyping: { text: cleaned, erase: out.length, tail: cleaned.slice(common) } };
}

// The immediate answer to a phone's retype ({ok: true} or {ok: false, reason}),
// or null when the retype goes ahead.
export function screenRetype(state, message) {
  return planRetype(state, message).answer ?? null;
}

function startRetype(state, message) {
  const plan = planRetype(state, message);
  return plan.retyping === undefined ? state : { ...state, retyping: plan.retyping };
}

// The immediate refusal of a phone's type-again ({ok: false, reason}), or null
// when it goes ahead. A text that cleans to nothing but blanks is refused.
export function screenTypeAgain(state, message) {
  if (!isSettled(state)) return { ok: false, reason: 'superseded' };
  if (cleanText(str(message.text)).trim() === '') return { ok: false, reason: 'paste_failed' };
  return null;
}

function startTypeAgain(state, message) {
  if (typeof message.utt_id !== 'string' || screenTypeAgain(state, message) !== null) return state;
  const uttId = message.utt_id;
  const next = {
    phase: 'closed',
    uttId,
    reason: 'typing_again',
    last: { uttId, typed: '', onCard: false },
    typingAgain: cleanText(message.text),
  };
  if (state.phase !== 'idle') next.beforeAgain = state;
  return next;
}

// ---- Tray card ----

function openLast(state, input) {
  if (!isSettled(state) || typeof input.uttId !== 'string' || typeof input.text !== 'string') return state;
  const card = {
    phase: 'reviewing',
    uttId: input.uttId,
    text: input.text,
    original: input.text,
    typed: '',
    discardSent: true,
    source: 'tray',
  };
  if (input.offline === true) card.offline = true;
  if (typeof input.lang === 'string') card.lang = input.lang;
  if (state.phase === 'closed') card.under = state;
  return card;
}
