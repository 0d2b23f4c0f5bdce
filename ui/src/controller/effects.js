// The controller's effect planner: the side effects of one state change follow
// from the pair (previous state, next state) alone. `planEffects` is pure; the
// engine runs what it returns, in order.
//
// Effects (`kind` and fields):
//   send {message}                 a message to the phone
//   probeFocus {uttId}             ask whether the focus takes typing
//   typeText {uttId, text, erase}  type live (erase code units first)
//   focusCard                      give the card window the keyboard focus
//   copy {text}                    put the text on the clipboard
//   takeBack {uttId, erase}        erase what a cancelled utterance typed
//   takeBackRefused {uttId, reason}
//   typeAgain {uttId, text}
//   retypeText {uttId, text, erase}
//   after {ms, event}              the event becomes an input after ms
//   sendWhenOnline {message}       a message that waits for the relay link
//   unlearnWhenLearned {ids}       learn requests to withdraw when their reply comes

import { isSayWaiting } from '../card/fix.js';
import { isCardLike } from './reducer.js';

export const SAY_WAIT_MS = 30_000;

// Typing is under way or may still start for the current utterance.
export function typingBusy(state) {
  if (state.phase === 'listening' || state.phase === 'finishing') return true;
  return (
    state.phase === 'closed' &&
    (state.retyping !== undefined || state.takeBack !== undefined || state.typingAgain !== undefined)
  );
}

// Which of the bubble and card windows the state wants shown.
export function windowsFor(state) {
  return {
    bubble:
      state.phase === 'listening' &&
      (state.mode === 'card' || (state.mode === 'undecided' && state.editableAtStart === false)),
    card: state.phase === 'reviewing',
  };
}

const send = (message) => ({ kind: 'send', message });
const timingMark = (uttId, event) => send({ type: 'timing_mark', utt_id: uttId, event });
const review = (uttId, action) => send({ type: 'review', utt_id: uttId, action });

export function planEffects(prev, next) {
  return [...mainEffects(prev, next), ...cardLeavingEffects(prev, next), ...sayEffects(prev, next)];
}

function mainEffects(prev, next) {
  if (next.phase === 'reviewing') return cardEffects(prev, next);
  if (next.phase === 'closed' && next.typingAgain !== undefined && prev.typingAgain === undefined) {
    return [{ kind: 'typeAgain', uttId: next.uttId, text: next.typingAgain }];
  }
  const takeBack = takeBackEffects(prev, next);
  if (takeBack.length > 0) return takeBack;
  if (prev.phase === 'finishing' && next.phase === 'closed' && next.reason === 'inserted') {
    return [timingMark(next.uttId, 'inserted')];
  }
  if (prev.phase === 'closed' && next.phase === 'closed') return closedEffects(prev, next);
  if (next.phase === 'listening' || next.phase === 'finishing') {
    return [...liveEffects(prev, next), ...bubbleTiming(prev, next)];
  }
  return [];
}

function cardEffects(prev, card) {
  if (prev.phase !== 'reviewing') {
    if (card.source === 'tray') return [{ kind: 'focusCard' }];
    const effects = [];
    if (!card.offline) effects.push(timingMark(card.uttId, 'card_ready'));
    effects.push({ kind: 'focusCard' });
    if (!card.offline) effects.push(review(card.uttId, 'discard'));
    return effects;
  }
  const effects = [];
  if (card.discardSent && !prev.discardSent) effects.push(review(card.uttId, 'discard'));
  if ((card.copies ?? 0) > (prev.copies ?? 0)) {
    effects.push({ kind: 'copy', text: card.editing ? (card.draft ?? card.text) : card.text });
  }
  if (prev.uttId === card.uttId) effects.push(...learnEffects(prev, card));
  return effects;
}

// Learn requests new on the card's latest fix, and unlearns newly handed out.
function learnEffects(prev, card) {
  const effects = [];
  const before = new Set((prev.fix?.last?.learns ?? []).map((r) => r.reqId));
  if (typeof card.lang === 'string') {
    for (const request of card.fix?.last?.learns ?? []) {
      if (request.status !== 'pending' || before.has(request.reqId)) continue;
      effects.push(
        send({ type: 'term_learn', heard: request.heard, meant: request.meant, lang: card.lang, req_id: request.reqId }),
      );
    }
  }
  const sent = card.fix?.sent ?? [];
  for (const message of sent.slice((prev.fix?.sent ?? []).length)) effects.push(send(message));
  return effects;
}

function takeBackEffects(prev, next) {
  if (next.phase !== 'closed' || next.reason !== 'discarded' || next.takeBack === 'after_call') return [];
  const fromLive = (prev.phase === 'listening' || prev.phase === 'finishing') && prev.uttId === next.uttId;
  const afterCall = prev.phase === 'closed' && prev.takeBack === 'after_call';
  if (!fromLive && !afterCall) return [];
  const effects = [];
  if (next.takeBack !== undefined && typeof next.takeBack === 'object') {
    effects.push({ kind: 'takeBack', uttId: next.uttId, erase: next.takeBack.out.length });
  }
  if (next.kept !== undefined) effects.push({ kind: 'takeBackRefused', uttId: next.uttId, reason: next.kept });
  return effects;
}

function closedEffects(prev, next) {
  if (next.retyping !== undefined && prev.retyping === undefined) {
    const { tail, erase } = next.retyping;
    return [{ kind: 'retypeText', uttId: next.uttId, text: tail, erase }];
  }
  if (prev.owes !== undefined && next.owes === undefined) return [review(prev.uttId, prev.owes)];
  if (prev.awaitingPreview && !next.awaitingPreview) return [review(prev.uttId, 'discard')];
  return [];
}

const allTyped = (s) => s.phase === 'finishing' && !s.inflight && s.typed === s.original;

function liveEffects(prev, next) {
  const same = (prev.phase === 'listening' || prev.phase === 'finishing') && prev.uttId === next.uttId;
  if (next.phase === 'listening' && !same) return [{ kind: 'probeFocus', uttId: next.uttId }];
  const effects = [];
  if (same && prev.typed === '' && next.typed !== '') effects.push(timingMark(next.uttId, 'segment_shown'));
  const callGoesOn = prev.inflight === true && prev.uttId === next.uttId && prev.typed === next.typed;
  if (next.inflight && !callGoesOn) {
    const erase = next.erase ?? 0;
    const target = next.phase === 'listening' ? next.frozen : next.original;
    effects.push({ kind: 'typeText', uttId: next.uttId, text: target.slice(next.typed.length - erase), erase });
  }
  if (allTyped(next) && !allTyped(prev)) effects.push(review(next.uttId, 'accept'));
  return effects;
}

const hasLiveText = (s) => s.frozen !== '' || s.rawTail !== '';

function bubbleTiming(prev, next) {
  if (prev.phase !== 'listening' || next.phase !== 'listening') return [];
  if (!isCardLike(next) || next.typed !== '' || !hasLiveText(next)) return [];
  if (isCardLike(prev) && hasLiveText(prev)) return [];
  return [timingMark(next.uttId, 'segment_shown')];
}

// A card's word fixes that leave with it: owed unlearns wait for the relay,
// undone learn requests wait for their reply.
function cardLeavingEffects(prev, next) {
  const fix = prev.phase === 'reviewing' ? prev.fix : undefined;
  if (fix === undefined) return [];
  if (next.phase === 'reviewing' && next.uttId === prev.uttId && next.fix !== undefined) return [];
  const effects = (fix.owed ?? []).map((message) => ({ kind: 'sendWhenOnline', message }));
  if ((fix.undoing ?? []).length > 0) effects.push({ kind: 'unlearnWhenLearned', ids: fix.undoing });
  return effects;
}

function sayEffects(prev, next) {
  const prevSay = prev.phase === 'reviewing' ? prev.fix?.say : undefined;
  const sameCard = prev.phase === 'reviewing' && next.phase === 'reviewing' && prev.uttId === next.uttId;
  const nextSay = sameCard ? next.fix?.say : undefined;
  if (isSayWaiting(nextSay) && nextSay.arm !== prevSay?.arm) {
    return [
      send({ type: 'practice_arm', armed: true }),
      { kind: 'after', ms: SAY_WAIT_MS, event: { kind: 'say_timeout', arm: nextSay.arm } },
    ];
  }
  if (!isSayWaiting(prevSay) || isSayWaiting(nextSay)) return [];
  const resolved = nextSay !== undefined && nextSay.arm === prevSay.arm && (nextSay.uttId !== undefined || nextSay.failed === true);
  if (resolved || (next.phase === 'reviewing' && next.offline)) return [];
  return [send({ type: 'practice_arm', armed: false })];
}
