// The computer name the user edits on the pairing page: the field holds at most
// 40 code points, and the name sent is the field's text without white space
// (the Unicode White_Space set) at either end.
export const NAME_LIMIT = 40;

// The first NAME_LIMIT code points of a text.
export function limitName(text) {
  const points = Array.from(String(text));
  return points.length <= NAME_LIMIT ? String(text) : points.slice(0, NAME_LIMIT).join('');
}

const EDGE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

export function trimName(text) {
  return String(text).replace(EDGE_SPACE, '');
}
