// Selecting a phrase of the card text by dragging the mouse across its words.
//
// The drag is followed here rather than left to the browser, so that a press on
// a word is a click until the pointer really moves: the press on a word anchors
// the selection at the character under the pointer, and each move sets the
// document selection from that anchor to the character under the pointer, held
// inside the paragraph. The paragraph's own mouse-up then reads the selection as
// it reads any other.
//
// A press that moves no further than DRAG_START_PX stays a plain click on the
// word (the browser's own selection would already take the character under a
// shaking pointer); beyond it the drag selects.

export const DRAG_START_PX = 3;

// The caret position { node, offset } under the viewport point (x, y), or null.
function caretAt(doc, x, y) {
  if (typeof doc.caretPositionFromPoint === 'function') {
    const position = doc.caretPositionFromPoint(x, y);
    return position ? { node: position.offsetNode, offset: position.offset } : null;
  }
  if (typeof doc.caretRangeFromPoint === 'function') {
    const range = doc.caretRangeFromPoint(x, y);
    return range ? { node: range.startContainer, offset: range.startOffset } : null;
  }
  return null;
}

const nodeLength = (node) => (node.nodeType === Node.TEXT_NODE ? node.data.length : node.childNodes.length);

// The caret position under the point, held to the paragraph: a point before it
// gives its start, one after it (or over something else of the page) its end.
function caretInside(paragraph, x, y) {
  const at = caretAt(paragraph.ownerDocument, x, y);
  if (at === null) return null;
  if (paragraph.contains(at.node)) return at;
  const start = paragraph.ownerDocument.createRange();
  start.setStart(paragraph, 0);
  return start.comparePoint(at.node, at.offset) < 0
    ? { node: paragraph, offset: 0 }
    : { node: paragraph, offset: paragraph.childNodes.length };
}

// Follows one press of the primary button on a word of `paragraph` (a word
// control, or a fixed word). The press's default action is cancelled, so that
// the browser starts no selection of its own, and the earlier selection is
// dropped, so a press always starts afresh. The focus still moves as the press
// would have moved it: to the word, or for a fixed word to the nearest
// focusable element around it. Returns the function that stops following early
// (the paragraph going away); the release stops it too.
export function followWordDrag(paragraph, word, event) {
  const doc = paragraph.ownerDocument;
  const view = doc.defaultView;
  event.preventDefault();
  word.closest('[tabindex]')?.focus({ preventScroll: true, focusVisible: false });
  const selection = doc.getSelection();
  selection?.removeAllRanges();

  const anchor = caretInside(paragraph, event.clientX, event.clientY);
  const fromX = event.clientX;
  const fromY = event.clientY;
  let selecting = false;

  const onMove = (move) => {
    if ((move.buttons & 1) === 0) {
      stop(); // the release happened where this page could not see it
      return;
    }
    if (!selecting && Math.hypot(move.clientX - fromX, move.clientY - fromY) <= DRAG_START_PX) return;
    selecting = true;
    move.preventDefault();
    const focus = caretInside(paragraph, move.clientX, move.clientY);
    if (anchor === null || focus === null || selection === null) return;
    // A new state may have replaced the anchor's text while the button was held.
    if (!paragraph.contains(anchor.node) || anchor.offset > nodeLength(anchor.node)) return;
    selection.setBaseAndExtent(anchor.node, anchor.offset, focus.node, focus.offset);
  };
  const stop = () => {
    view.removeEventListener('mousemove', onMove, true);
    view.removeEventListener('mouseup', stop, true);
    view.removeEventListener('blur', stop);
  };
  view.addEventListener('mousemove', onMove, true);
  view.addEventListener('mouseup', stop, true);
  view.addEventListener('blur', stop);
  return stop;
}
