// A note beside a point: laid out hidden, measured, then placed and shown.
import { h } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { drawableNote, noteStyle, placeNote } from '../../geometry/note.js';
import { NOTE_SHAPES, listed } from '../../geometry/tables.js';

/** Give each new note a fresh `key` so that it is measured and placed again. */
export function NoteMark({ note }) {
  const ref = useRef(null);
  const [place, setPlace] = useState(null);
  const drawable = drawableNote(note);
  useLayoutEffect(() => {
    if (!drawable || ref.current === null) return;
    const box = ref.current.getBoundingClientRect();
    setPlace(placeNote({ x: note.x, y: note.y, w: box.width, h: box.height, W: window.innerWidth, H: window.innerHeight }));
  }, [note, drawable]);
  if (!drawable) return null;
  const style = {
    ...noteStyle(note),
    left: `${place ? place.left : 0}px`,
    top: `${place ? place.top : 0}px`,
    visibility: place ? 'visible' : 'hidden',
  };
  return <div data-note={listed(NOTE_SHAPES, note.shape)} ref={ref} style={style}>{note.text}</div>;
}
