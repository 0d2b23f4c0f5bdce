// Window-event subscriptions tied to a component's life: subscribed when it
// mounts, ended when it goes (also when the shell confirms the subscription only
// after the component has gone). The latest handler is always the one called.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { listen } from '../bridge.js';

export function useEvent(event, handler, listenTo = listen) {
  const latest = useRef(handler);
  latest.current = handler;
  useLayoutEffect(() => {
    let gone = false;
    let unlisten = null;
    listenTo(event, (payload) => {
      if (!gone) latest.current(payload);
    }).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      () => {},
    );
    return () => {
      gone = true;
      if (unlisten) unlisten();
    };
  }, [event, listenTo]);
}
