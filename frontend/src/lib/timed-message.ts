// A message that clears itself after a while. Only the latest message's own timer may clear it:
// a timer left from an earlier message is cancelled when a new one is shown. A clearing asked
// for with clearAfter is not tied to a message and clears whatever shows when it comes. Every
// timer ends with the component, so none touches a screen that has gone.
import { useCallback, useEffect, useRef, useState } from "react";

export interface TimedMessage<T> {
  message: T | null;
  /** Shows the message and clears it after `ms` (never, when `ms` is not a positive number). */
  show: (value: T, ms?: number) => void;
  clear: () => void;
  /** Clears whatever message shows `ms` from now; neither a newer message nor clear() stops it. */
  clearAfter: (ms: number) => void;
}

export function useTimedMessage<T>(): TimedMessage<T> {
  const [message, setMessage] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clearings = useRef(new Set<ReturnType<typeof setTimeout>>());

  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const show = useCallback(
    (value: T, ms?: number) => {
      cancel();
      setMessage(() => value);
      if (ms !== undefined && ms > 0) {
        timer.current = setTimeout(() => {
          timer.current = null;
          setMessage(null);
        }, ms);
      }
    },
    [cancel],
  );

  const clear = useCallback(() => {
    cancel();
    setMessage(null);
  }, [cancel]);

  const clearAfter = useCallback((ms: number) => {
    const pending = clearings.current;
    const id = setTimeout(() => {
      pending.delete(id);
      setMessage(null);
    }, ms);
    pending.add(id);
  }, []);

  useEffect(() => {
    const pending = clearings.current;
    return () => {
      cancel();
      for (const id of pending) clearTimeout(id);
      pending.clear();
    };
  }, [cancel]);

  return { message, show, clear, clearAfter };
}
