// What the review card shows, worked out from the card state alone: the
// segments of the card text, the trimmed span of a text selection, the display
// of a say-it attempt and the line that describes the latest fix. Offsets are
// UTF-16 code units (string offsets), as in the fix state.

import { isSayWaiting } from './fix.js';
import { codePointLength, MAX_WORD_CODE_POINTS } from './words.js';

const str = (value) => (typeof value === 'string' ? value : '');

// The card text cut into segments, in order, covering the whole text:
// { kind: 'fixed' | 'word' | 'space', start, end, text }. Fixed spans are taken
// in the order of their start; one that starts before the end of the previous
// accepted span, or ends beyond the text, is skipped and shown as ordinary text.
export function cardSegments(textIn, fixedIn) {
  const text = str(textIn);
  const fixed = (Array.isArray(fixedIn) ? fixedIn : [])
    .filter((s) => s !== null && typeof s === 'object' && Number.isInteger(s.start) && Number.isInteger(s.end))
    .slice()
    .sort((a, b) => a.start - b.start);
  const segments = [];
  const plain = (from, to) => {
    for (const match of text.slice(from, to).matchAll(/\S+|\s+/g)) {
      const start = from + match.index;
      segments.push({ kind: /\S/.test(match[0]) ? 'word' : 'space', start, end: start + match[0].length, text: match[0] });
    }
  };
  let at = 0;
  for (const span of fixed) {
    if (span.start < at || span.end > text.length || span.start >= span.end) continue;
    plain(at, span.start);
    segments.push({ kind: 'fixed', start: span.start, end: span.end, text: text.slice(span.start, span.end) });
    at = span.end;
  }
  plain(at, text.length);
  return segments;
}

// A selection from `start` to `end` of `text` with the whitespace at both ends
// trimmed off; null when nothing is left.
export function trimmedSpan(text, start, end) {
  let from = start;
  let to = end;
  while (from < to && /\s/.test(text[from])) from++;
  while (to > from && /\s/.test(text[to - 1])) to--;
  return from < to ? { start: from, end: to } : null;
}

// Whether the card may have the phone remember a fix: it knows its word
// language and the relay is up.
export function mayLearn(card) {
  return typeof card.lang === 'string' && !card.offline;
}

// The fix panel's rules for the open span's text and the panel's input.
export function fixPanelRules(card, spanText, input) {
  const learn = mayLearn(card);
  const tooLong =
    codePointLength(spanText.trim()) > MAX_WORD_CODE_POINTS || codePointLength(input.trim()) > MAX_WORD_CODE_POINTS;
  return { mayLearn: learn, tooLong, remember: learn && !tooLong };
}

// Which display the say panel shows for a say-it attempt.
export function sayDisplay(say) {
  if (isSayWaiting(say)) return 'waiting';
  if (say.uttId === undefined) return 'no_result';
  if (str(say.heard).trim() === '') return 'nothing';
  if (say.step === 'heard') return 'heard';
  if (say.step === 'checked') return 'checked';
  // A result taken at a step that shows nothing more: treated as heard.
  return 'heard';
}

// The fix line of the latest fix: { key, code?, request?, onlyHere }. `key`
// names the text: 'learnFailed' (with the refusal `code`), 'fixedOnce',
// 'remembering' or 'willHear' (for `request`, with the Only here link).
export function fixLine(last) {
  const learns = Array.isArray(last.learns) ? last.learns : [];
  const failed = learns.find((r) => r.status === 'failed');
  if (failed) return { key: 'learnFailed', code: typeof failed.code === 'string' ? failed.code : 'unavailable', onlyHere: false };
  if (learns.length === 0) return { key: 'fixedOnce', onlyHere: false };
  if (learns.some((r) => r.status === 'pending')) return { key: 'remembering', onlyHere: false };
  return { key: 'willHear', request: learns[0], onlyHere: true };
}

