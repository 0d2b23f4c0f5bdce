// Fills the {name} placeholders of a text from a record of values. A placeholder
// whose name has no value in the record (absent or null) stays as written, braces
// included; any other value is put in as text.
const PLACEHOLDER = /\{([\p{L}\p{Nd}_]+)\}/gu;

export function fill(text, values = {}) {
  return text.replace(PLACEHOLDER, (whole, name) => {
    if (values === null || typeof values !== 'object' || !Object.hasOwn(values, name)) return whole;
    const value = values[name];
    return value === undefined || value === null ? whole : String(value);
  });
}
