// Vector items and ink marks as SVG elements. Every attribute value is a
// number formatted here or a value taken from the overlay's tables.
import { h } from 'preact';
import { fmt, pathData, pointsData } from '../../geometry/numbers.js';

/** One vector item ({el, ...numbers}) as its SVG element. */
export function VectorItem({ item }) {
  switch (item.el) {
    case 'path':
      return <path d={pathData(item.d)} />;
    case 'ellipse':
      return <ellipse cx={fmt(item.cx)} cy={fmt(item.cy)} rx={fmt(item.rx)} ry={fmt(item.ry)} />;
    case 'circle':
      return <circle cx={fmt(item.cx)} cy={fmt(item.cy)} r={fmt(item.r)} />;
    case 'rect':
      return (
        <rect x={fmt(item.x)} y={fmt(item.y)} width={fmt(item.width)} height={fmt(item.height)}
          rx={item.rx === undefined ? undefined : fmt(item.rx)} />
      );
    case 'line':
      return <line x1={fmt(item.x1)} y1={fmt(item.y1)} x2={fmt(item.x2)} y2={fmt(item.y2)} />;
    case 'polyline':
      return <polyline points={pointsData(item.points)} />;
    case 'polygon':
      return <polygon points={pointsData(item.points)} />;
    default:
      return null;
  }
}

/** SVG paint attributes of a drawing's paint (lines with round caps and joins). */
export function paintAttributes(paint) {
  const attrs = {
    fill: paint.fill,
    stroke: paint.stroke,
    'stroke-width': fmt(paint.strokeWidth),
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
  };
  if (paint.opacity !== undefined) attrs.opacity = fmt(paint.opacity);
  if (paint.fillOpacity !== undefined) attrs['fill-opacity'] = fmt(paint.fillOpacity);
  if (paint.strokeOpacity !== undefined) attrs['stroke-opacity'] = fmt(paint.strokeOpacity);
  return attrs;
}

/** One ink mark drawing (see geometry/marks.js) as a group of SVG elements. */
export function MarkView({ drawing }) {
  const attrs = { ...paintAttributes(drawing.paint), 'data-mark': drawing.mark };
  if (drawing.key !== undefined) attrs['data-key'] = drawing.key;
  if (drawing.variant !== undefined) attrs['data-variant'] = drawing.variant;
  if (drawing.rotate) {
    const { angle, cx, cy } = drawing.rotate;
    attrs.transform = `rotate(${fmt(angle)} ${fmt(cx)} ${fmt(cy)})`;
  }
  return <g {...attrs}>{drawing.items.map((item, i) => <VectorItem key={i} item={item} />)}</g>;
}
