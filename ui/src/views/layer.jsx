// The presenter overlay of the `layer` window. It draws what the desktop's
// overlay sends in four events: the layer state (shown, blank, pointer
// style), the pointer position, a note, and the ink. It sends nothing back.
import { h, Fragment } from 'preact';
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { listen } from '../bridge.js';
import { composeOverlay } from '../geometry/compose.js';
import { NO_INK, mergeInk } from '../geometry/ink.js';
import { isNum } from '../geometry/numbers.js';
import { POINTER_FADE_MS } from '../geometry/pointer.js';
import { InkLayer } from './layer/ink.jsx';
import { NoteMark } from './layer/note.jsx';
import { PointerMark } from './layer/pointer.jsx';

const BLANK_STYLE = { position: 'fixed', left: 0, top: 0, width: '100%', height: '100%', background: '#000' };

// Ends a subscription whether `listen` answered the end function itself or a promise of it.
function release(off) {
  if (typeof off === 'function') off();
  else if (off && typeof off.then === 'function') off.then((fn) => typeof fn === 'function' && fn(), () => {});
}

function useViewport() {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [viewport, setViewport] = useState(read);
  useEffect(() => {
    const onResize = () => setViewport(read());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return viewport;
}

export function Layer() {
  const [layer, setLayer] = useState(null);
  const [pointer, setPointer] = useState({ pos: null, moves: 0 });
  const [note, setNote] = useState({ note: null, serial: 0 });
  const [ink, setInk] = useState(NO_INK);
  // The count of pointer moves at which the pointer last faded out.
  const [fadedAt, setFadedAt] = useState(-1);
  const viewport = useViewport();

  // Subscribed as the view is laid out, so that no event waits for a frame.
  useLayoutEffect(() => {
    const offs = [
      listen('layer-state', (payload) => setLayer(payload ?? null)),
      listen('layer-pointer', (payload) => {
        // A position that is not two finite numbers is not a move.
        if (payload === null || typeof payload !== 'object' || !isNum(payload.x) || !isNum(payload.y)) return;
        setPointer((prev) => ({ pos: { x: payload.x, y: payload.y }, moves: prev.moves + 1 }));
      }),
      listen('layer-note', (payload) => setNote((prev) => ({ note: payload ?? null, serial: prev.serial + 1 }))),
      listen('layer-ink', (payload) => setInk((prev) => mergeInk(prev, payload))),
    ];
    return () => offs.forEach(release);
  }, []);

  // Visible at the start and at each move; fades out a while after the latest one.
  useLayoutEffect(() => {
    const { moves } = pointer;
    const timer = setTimeout(() => setFadedAt(moves), POINTER_FADE_MS);
    return () => clearTimeout(timer);
  }, [pointer.moves]);
  const pointerVisible = fadedAt !== pointer.moves;

  const parts = composeOverlay({ layer, ink, pointerPos: pointer.pos, note: note.note });
  if (parts.length === 0) return null;
  return (
    <>
      {parts.map((part) => {
        switch (part) {
          case 'blank':
            return <div key="blank" data-blank="" style={BLANK_STYLE} />;
          case 'ink':
            return <InkLayer key="ink" ink={ink} pointerStyle={layer.pointer} />;
          case 'pointer':
            return <PointerMark key="pointer" style={layer.pointer} pos={pointer.pos} visible={pointerVisible} viewport={viewport} />;
          default:
            return <NoteMark key={`note-${note.serial}`} note={note.note} />;
        }
      })}
    </>
  );
}

export default Layer;
