import { useEffect, useRef } from 'react';
import { listen } from './bridge.js';

// Subscribes for as long as the component is shown. onRefused hears why a
// subscription was refused (the mini window may not listen at all).
export function useEvent(name, handler, onRefused) {
  const latest = useRef(handler);
  latest.current = handler;
  const refused = useRef(onRefused);
  refused.current = onRefused;
  useEffect(() => {
    let unlisten = null;
    let gone = false;
    listen(name, (payload) => latest.current(payload)).then(
      (u) => {
        if (gone) Promise.resolve(u()).catch(() => {});
        else unlisten = u;
      },
      (e) => refused.current?.(e),
    );
    return () => {
      gone = true;
      if (unlisten) Promise.resolve(unlisten()).catch(() => {});
    };
  }, [name]);
}
