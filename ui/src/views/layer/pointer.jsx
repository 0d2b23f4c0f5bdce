// The highlighted pointer mark and its fade.
import { h } from 'preact';
import { ARROW_BOX, POINTER_OPACITY_MS, pointerMark, pointerOpacity } from '../../geometry/pointer.js';
import { fmt } from '../../geometry/numbers.js';
import { VectorItem, paintAttributes } from './vector.jsx';

export function PointerMark({ style, pos, visible, viewport }) {
  const mark = pointerMark(style, pos, viewport);
  if (mark === null) return null;
  const layerStyle = {
    position: 'fixed', left: 0, top: 0, width: '100%', height: '100%', pointerEvents: 'none',
    opacity: pointerOpacity(mark.shape, visible), transition: `opacity ${POINTER_OPACITY_MS}ms`,
  };
  if (mark.shape === 'arrow') {
    const { x, y, side } = mark.box;
    return (
      <svg data-pointer={mark.shape} style={layerStyle}>
        <svg x={fmt(x)} y={fmt(y)} width={fmt(side)} height={fmt(side)} viewBox={`0 0 ${ARROW_BOX} ${ARROW_BOX}`} overflow="visible">
          <path d={mark.path} {...paintAttributes(mark.paint)} />
        </svg>
      </svg>
    );
  }
  return (
    <svg data-pointer={mark.shape} style={layerStyle}>
      <g {...paintAttributes(mark.paint)}>{mark.items.map((item, i) => <VectorItem key={i} item={item} />)}</g>
    </svg>
  );
}
