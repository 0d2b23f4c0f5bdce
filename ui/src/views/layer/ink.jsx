// The ink layer: a vector layer over the whole window with the marks in list
// order and then the ink window.
import { h } from 'preact';
import { useMemo } from 'preact/hooks';
import { markDrawing } from '../../geometry/marks.js';
import { INK_WINDOW_LINE, inkWindowCircle } from '../../geometry/ink.js';
import { fmt } from '../../geometry/numbers.js';
import { MarkView } from './vector.jsx';

const LAYER_STYLE = { position: 'fixed', left: 0, top: 0, width: '100%', height: '100%', pointerEvents: 'none' };

export function InkLayer({ ink, pointerStyle }) {
  const drawings = useMemo(() => ink.marks.map(markDrawing), [ink.marks]);
  const circle = inkWindowCircle(ink.window, pointerStyle);
  return (
    <svg data-ink="" style={LAYER_STYLE}>
      {drawings.map((drawing, i) => (drawing === null ? null : <MarkView key={i} drawing={drawing} />))}
      {circle && (
        <circle data-ink-window="" cx={fmt(circle.cx)} cy={fmt(circle.cy)} r={fmt(circle.r)} fill="none"
          stroke={circle.colour} stroke-width={fmt(INK_WINDOW_LINE.width)}
          stroke-dasharray={INK_WINDOW_LINE.dash.join(' ')} opacity={fmt(INK_WINDOW_LINE.opacity)} />
      )}
    </svg>
  );
}
