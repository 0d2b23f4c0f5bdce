// Arrow heads: three-point polylines at a tip.

const BARB_ANGLE = Math.PI / 6; // 30 degrees

/**
 * The head at `tip` pointing away from `ref`: [barb end, tip, other barb end].
 * The barbs leave the tip towards `ref`, turned by +30 and -30 degrees, each
 * `length` long. A reference equal to the tip gives a head along +x.
 */
export function arrowHead(tip, ref, length) {
  const back = Math.atan2(ref[1] - tip[1], ref[0] - tip[0]);
  const barb = (angle) => [tip[0] + length * Math.cos(angle), tip[1] + length * Math.sin(angle)];
  return [barb(back + BARB_ANGLE), [tip[0], tip[1]], barb(back - BARB_ANGLE)];
}
