// Stand-in until the shared version lands; replaced by it on merge.
import { useEffect, useMemo, useRef } from "react";

export interface RequestGuard {
  begin(kind: string): () => boolean;
  invalidate(kind: string): void;
}

export function useRequestGuard(): RequestGuard {
  const mounted = useRef(true);
  const latest = useRef(new Map<string, number>());
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useMemo(
    () => ({
      begin(kind: string) {
        const n = (latest.current.get(kind) ?? 0) + 1;
        latest.current.set(kind, n);
        return () => mounted.current && latest.current.get(kind) === n;
      },
      invalidate(kind: string) {
        latest.current.set(kind, (latest.current.get(kind) ?? 0) + 1);
      },
    }),
    [],
  );
}
