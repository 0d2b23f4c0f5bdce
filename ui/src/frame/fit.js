// Fits a window to its content: the window's inner size becomes the content's
// bounding box, each side rounded up to a whole pixel, plus a 12-pixel margin on
// every side. Measured when the element first shows and on every size change.
import { useCallback, useRef } from 'preact/hooks';
import { setSize } from '../bridge.js';

export const FIT_MARGIN = 12;

export function fittedSize(width, height) {
  return { width: Math.ceil(width) + 2 * FIT_MARGIN, height: Math.ceil(height) + 2 * FIT_MARGIN };
}

// Returns a ref callback for a view's outermost element. While an element is
// attached it is measured once at once and again whenever a resize observer
// reports a change; a size the window was already asked for is not asked again.
// A failed size change is ignored.
export function useFitWindow() {
  const watch = useRef(null);
  return useCallback((element) => {
    if (watch.current) {
      watch.current.observer?.disconnect();
      watch.current = null;
    }
    if (!element) return;
    const state = { observer: null, last: '' };
    const fit = () => {
      const box = element.getBoundingClientRect();
      const size = fittedSize(box.width, box.height);
      const key = `${size.width}x${size.height}`;
      if (key === state.last) return;
      state.last = key;
      setSize(size.width, size.height).catch(() => {});
    };
    fit();
    if (typeof ResizeObserver === 'function') {
      state.observer = new ResizeObserver(fit);
      state.observer.observe(element);
    }
    watch.current = state;
  }, []);
}
