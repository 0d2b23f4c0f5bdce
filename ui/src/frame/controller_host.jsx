// The controller window has no view: it runs the dictation controller for as
// long as the page lives, with the general access to the desktop.
import { useLayoutEffect } from 'preact/hooks';
import { startController } from '../controller/engine.js';
import { general } from './access.js';

export function ControllerHost() {
  useLayoutEffect(() => {
    let gone = false;
    let running = null;
    new Promise((resolve) => resolve(startController(general))).then(
      (controller) => {
        if (gone) controller?.stop?.();
        else running = controller;
      },
      (error) => console.warn('the dictation controller did not start', error),
    );
    return () => {
      gone = true;
      running?.stop?.();
    };
  }, []);
  return null;
}
