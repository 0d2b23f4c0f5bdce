// Fills the {name} placeholders of a text from a record of values. A placeholder
// whose name has no value in the record (absent or null) stays as written, braces
// included; any other value is put in as text.
const PLACEHOLDER = /\{([\p{L}\p{Nd}_]+)\}/gu;

function valueOf(values, name) {
  if (values === null || typeof values !== 'object' || !Object.hasOwn(values, name)) return null;
  const value = values[name];
  return value === undefined || value === null ? null : String(value);
}

export function fill(text, values = {}) {
  return text.replace(PLACEHOLDER, (whole, name) => valueOf(values, name) ?? whole);
}

// The same filling as pieces: the text's own words as strings, each filled-in
// value as { value }, so that a view can set the values apart (their direction
// must not reorder the words around them). Empty runs of the text's own words
// are left out.
export function fillParts(text, values = {}) {
  const parts = [];
  let plain = '';
  let at = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    plain += text.slice(at, match.index);
    at = match.index + match[0].length;
    const value = valueOf(values, match[1]);
    if (value === null) {
      plain += match[0];
      continue;
    }
    if (plain !== '') parts.push(plain);
    plain = '';
    parts.push({ value });
  }
  plain += text.slice(at);
  if (plain !== '') parts.push(plain);
  return parts;
}
