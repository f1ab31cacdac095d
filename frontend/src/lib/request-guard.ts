// Replies of a screen's requests arrive in any order and may outlive the screen. A guard hands
// out one generation per kind of request: a newer request of the kind makes the earlier ones
// stale, and a stale reply must change nothing (not even clear a loading mark the newer request
// set). Once the screen has gone, every reply is stale.
import { useEffect, useState } from "react";

export class RequestGuard {
  private readonly latest = new Map<string, number>();
  private live = true;
  private generation = 0;

  /**
   * Starts a request of the given kind. The returned check is true while this is still the latest
   * request of its kind and the guard has not been disposed.
   */
  begin(kind: string): () => boolean {
    const mine = ++this.generation;
    this.latest.set(kind, mine);
    return () => this.live && this.latest.get(kind) === mine;
  }

  /** Makes every outstanding request of the kind stale. */
  invalidate(kind: string): void {
    this.latest.set(kind, ++this.generation);
  }

  /** The screen has gone: no reply counts any more. */
  dispose(): void {
    this.live = false;
  }

  /** Undoes dispose() for a component that is mounted again (React may re-run effects). */
  revive(): void {
    this.live = true;
  }

  get alive(): boolean {
    return this.live;
  }
}

/** A guard for the mounted component: disposed when it unmounts. */
export function useRequestGuard(): RequestGuard {
  const [guard] = useState(() => new RequestGuard());
  useEffect(() => {
    guard.revive();
    return () => guard.dispose();
  }, [guard]);
  return guard;
}
