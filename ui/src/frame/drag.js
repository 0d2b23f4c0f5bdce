// Drag regions: pressing the primary button on an element that carries the mark
// itself (not merely inside one) starts moving the window with the pointer.
// Views mark an element by spreading `dragRegion` into its attributes.
import { startDragging } from '../bridge.js';

export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';
export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: '' };

export function installDragRegions(doc = document) {
  const onMouseDown = (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!target || typeof target.hasAttribute !== 'function' || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
    event.preventDefault();
    startDragging().catch(() => {});
  };
  doc.addEventListener('mousedown', onMouseDown);
  return () => doc.removeEventListener('mousedown', onMouseDown);
}
