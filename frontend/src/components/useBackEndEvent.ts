import { useEffect, useRef } from 'react';
import { onBackEndEvent, type BackEndEvents } from '../api/events';
import type { UnlistenFn } from '../bridge';

/**
 * Listens to a back-end event while the component is mounted. The handler may change between
 * renders without re-registering; the registration, which completes asynchronously, is removed
 * on unmount even when it arrives only afterwards.
 */
export function useBackEndEvent<K extends keyof BackEndEvents>(event: K, handler: (payload: BackEndEvents[K]) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let gone = false;
    onBackEndEvent(event, (payload) => {
      if (!gone) latest.current(payload);
    }).then(
      (off) => {
        if (gone) off();
        else unlisten = off;
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event]);
}
