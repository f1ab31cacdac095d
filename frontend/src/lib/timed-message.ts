// Stand-in until the shared version lands; replaced by it on merge.
import { useCallback, useEffect, useRef, useState } from "react";

export function useTimedMessage<T>() {
  const [message, setMessage] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const show = useCallback((value: T, ms: number) => {
    stop();
    setMessage(value);
    timer.current = setTimeout(() => {
      timer.current = null;
      setMessage(null);
    }, ms);
  }, []);
  const clear = useCallback(() => {
    stop();
    setMessage(null);
  }, []);
  useEffect(() => stop, []);
  return { message, show, clear };
}
