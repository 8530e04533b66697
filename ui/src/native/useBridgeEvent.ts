import { useEffect, useEffectEvent } from "react";
import { subscribe } from "./bridge";
import type { EventName } from "./commands";

/**
 * Listens to a native event while the component is on screen. The latest handler is always called;
 * nothing reaches it after the component left, even before the unsubscribe has resolved.
 */
export function useBridgeEvent<T>(event: EventName, handler: (payload: T) => void): void {
  const onEvent = useEffectEvent(handler);
  useEffect(() => {
    let active = true;
    const pending = subscribe<T>(event, (e) => {
      if (active) onEvent(e.payload);
    });
    return () => {
      active = false;
      void pending.then((unsubscribe) => unsubscribe());
    };
  }, [event]);
}
