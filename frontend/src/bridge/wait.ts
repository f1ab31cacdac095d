// The two waits of the measure screen's script.
import { listenEvent, type Unsubscribe } from "./bridge";

/** The longest delay a browser timer holds; a longer one would fire at once. */
export const MAX_TIMER_MS = 2_147_483_647;

const clampDelay = (ms: number) => (Number.isFinite(ms) ? Math.min(Math.max(ms, 0), MAX_TIMER_MS) : ms > 0 ? MAX_TIMER_MS : 0);

export function sleepMs(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, clampDelay(ms)));
}

/**
 * Resolves (never rejects) at the first emission of `name` whose payload equals `expected`, or
 * when `timeoutMs` has passed. Either way the timer stops and the subscription ends; a refused
 * subscription just leaves the timeout.
 */
export function waitForEvent(name: string, expected: unknown, timeoutMs = 60_000): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    let unsubscribe: Unsubscribe | null = null;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
      if (unsubscribe) void unsubscribe().catch(() => {});
    };
    const timer = setTimeout(finish, clampDelay(timeoutMs));
    listenEvent(name, (message) => {
      if (message.payload === expected) finish();
    }).then(
      (un) => {
        if (done) void un().catch(() => {});
        else unsubscribe = un;
      },
      () => {},
    );
  });
}
