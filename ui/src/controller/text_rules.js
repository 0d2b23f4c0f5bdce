// Text rules of the dictation controller. Every length and offset here counts
// UTF-16 code units (JavaScript string indices). The desktop counts characters,
// so every erase the controller asks for must hold only characters of the Basic
// Multilingual Plane; `isUnsafeText` refuses the rest.

export const MAX_REPAIR_UNITS = 40; // largest erase of a live repair
export const MAX_REPAIRS = 3; // repairs per utterance
export const MAX_RETYPE_UNITS = 300; // largest erase of a retype or a cancel's take-back

// Text that must never be erased by counting: line breaks, combining marks,
// zero-width and direction marks, line and paragraph separators, the keycap
// mark, variation selectors, and anything outside the Basic Multilingual Plane.
// A lone surrogate counts as unsafe too: the desktop could not count it the
// same way.
export function isUnsafeText(text) {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x0a || c === 0x0d) return true;
    if (c >= 0x0300 && c <= 0x036f) return true;
    if (c >= 0x200b && c <= 0x200f) return true;
    if (c === 0x2028 || c === 0x2029 || c === 0x20e3) return true;
    if (c === 0xfe0e || c === 0xfe0f) return true;
    if (c >= 0xd800 && c <= 0xdfff) return true;
  }
  return false;
}

const LINE_BREAK_RUNS = /[\r\n\u0085\u2028\u2029]+/g;
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

// Every run of line breaks becomes one space; other C0 and C1 controls and DEL go.
export function cleanText(text) {
  return text.replace(LINE_BREAK_RUNS, ' ').replace(CONTROLS, '');
}

// Equal leading code units, never ending between the halves of a surrogate pair.
export function commonPrefixLength(a, b) {
  const max = Math.min(a.length, b.length);
  let n = 0;
  while (n < max && a.charCodeAt(n) === b.charCodeAt(n)) n++;
  if (n > 0) {
    const last = a.charCodeAt(n - 1);
    if (last >= 0xd800 && last <= 0xdbff) n--;
  }
  return n;
}

// Neither text starts with the other.
export function diverged(a, b) {
  return !a.startsWith(b) && !b.startsWith(a);
}

// `typed` after a typing result: its last `erased` units dropped, then `text`.
export function appendTyped(typed, erased, text) {
  const keep = Math.max(0, typed.length - (erased > 0 ? erased : 0));
  return typed.slice(0, keep) + text;
}

// Code units to erase so that typing can go on towards `target`, or null when
// the divergence may not be repaired live.
export function repairLength(typed, target, fixes) {
  if ((fixes ?? 0) >= MAX_REPAIRS) return null;
  const tail = typed.slice(commonPrefixLength(typed, target));
  if (tail === '' || isUnsafeText(tail) || tail.length > MAX_REPAIR_UNITS) return null;
  return tail.length;
}
