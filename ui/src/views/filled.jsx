// A text of the page with outside words filled in (utterances, phone names):
// each value is an isolate in the direction of its own first letter, so that a
// right-to-left word or a direction control inside it cannot reorder the page's
// words around it.
import { fillParts } from '../frame/fill.js';

export function Filled({ text, values }) {
  return fillParts(text, values).map((part, index) =>
    typeof part === 'string' ? part : <bdi key={index}>{part.value}</bdi>,
  );
}
