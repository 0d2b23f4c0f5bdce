// The card text: fixed words in green, every other word a control that opens the
// fix panel for it, and a mouse selection that opens the panel for a phrase.
//
// A word is an inline span acting as a button, not a <button>: a button is an
// atomic inline box, which the bidirectional algorithm sees as one neutral
// character, so an English phrase inside a Hebrew sentence would show its words
// in reverse order. A span's text takes part in the paragraph's ordering, and the
// card reads as the same text does anywhere else.
import { useEffect, useRef } from 'preact/hooks';
import { cardSegments, trimmedSpan } from '../card/view_model.js';
import { dragRegion } from '../frame/drag.js';
import { followWordDrag } from './word_drag.js';

// The selection's span in code units over the paragraph's text, or null when it
// is collapsed or reaches outside the paragraph.
function selectionSpan(paragraph) {
  const selection = paragraph.ownerDocument.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  if (!paragraph.contains(range.startContainer) || !paragraph.contains(range.endContainer)) return null;
  const before = paragraph.ownerDocument.createRange();
  before.setStart(paragraph, 0);
  before.setEnd(range.startContainer, range.startOffset);
  const start = before.toString().length;
  return { start, end: start + range.toString().length };
}

export function CardText({ text, fixed, send }) {
  // Set by a mouse-up that made a selection, so that the click that follows
  // does not also open the word under the pointer.
  const selected = useRef(false);
  const clear = () => {
    selected.current = false;
  };
  // Stops following a mouse drag over the words, while one is followed.
  const stopDrag = useRef(null);
  useEffect(() => () => stopDrag.current?.(), []);
  const onMouseDown = (event) => {
    clear();
    if (event.button !== 0) return;
    // A press on a word selects by dragging; a press on the paragraph itself
    // (between or after the words) is left to the window's drag region.
    const word = event.target instanceof Element ? event.target.closest('.card-word') : null;
    if (word === null || !event.currentTarget.contains(word)) return;
    stopDrag.current?.();
    stopDrag.current = followWordDrag(event.currentTarget, word, event);
  };
  const onMouseUp = (event) => {
    const found = selectionSpan(event.currentTarget);
    if (found === null) return;
    // The paragraph's text is the card text: every segment renders its own characters.
    const span = trimmedSpan(text, found.start, found.end);
    if (span === null) return;
    selected.current = true;
    send({ kind: 'fix_open', span });
  };
  const openWord = (start, end) => {
    if (selected.current) return;
    send({ kind: 'fix_open', span: { start, end } });
  };
  // The keys of a button: Enter opens the word as it goes down, Space as it comes
  // up on the word it went down on (its press only keeps the text from scrolling).
  const spaceOn = useRef(null);
  const onWordKeyDown = (event, start, end) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      send({ kind: 'fix_open', span: { start, end } });
    } else if (event.key === ' ') {
      event.preventDefault();
      spaceOn.current = event.currentTarget;
    }
  };
  const onWordKeyUp = (event, start, end) => {
    if (event.key !== ' ' || spaceOn.current !== event.currentTarget) return;
    spaceOn.current = null;
    send({ kind: 'fix_open', span: { start, end } });
  };

  return (
    <p class="card-text" dir="auto" onMouseDown={onMouseDown} onKeyDown={clear} onMouseUp={onMouseUp} {...dragRegion}>
      {cardSegments(text, fixed).map((segment) => {
        switch (segment.kind) {
          case 'fixed':
            return (
              <span key={segment.start} class="card-word fixed">
                {segment.text}
              </span>
            );
          case 'word':
            return (
              <span
                key={segment.start}
                role="button"
                tabIndex={0}
                class="card-word"
                onClick={() => openWord(segment.start, segment.end)}
                onKeyDown={(event) => onWordKeyDown(event, segment.start, segment.end)}
                onKeyUp={(event) => onWordKeyUp(event, segment.start, segment.end)}
              >
                {segment.text}
              </span>
            );
          default:
            return segment.text;
        }
      })}
    </p>
  );
}
