// A message that clears itself after a while. Only the latest message's timer may clear it: a
// timer left from an earlier message is cancelled when a new one is shown, and every timer ends
// with the component, so no late timer clears a newer message or touches a screen that has gone.
import { useCallback, useEffect, useRef, useState } from "react";

export interface TimedMessage<T> {
  message: T | null;
  /** Shows the message and clears it after `ms` (never, when `ms` is not a positive number). */
  show: (value: T, ms?: number) => void;
  clear: () => void;
}

export function useTimedMessage<T>(): TimedMessage<T> {
  const [message, setMessage] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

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

  useEffect(() => cancel, [cancel]);

  return { message, show, clear };
}
