import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "./bridge";
import { FakeTransport } from "./fake-transport";
import { MAX_TIMER_MS, sleepMs, waitForEvent } from "./wait";

afterEach(() => {
  vi.useRealTimers();
});

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

/** Starts a 14 s wait for READY on a fake window, with fake timers. */
async function waitForReady() {
  vi.useFakeTimers();
  const fake = new FakeTransport();
  setTransport(fake);
  const state = { resolved: false };
  void waitForEvent("device:state", "READY", 14_000).then(() => (state.resolved = true));
  await settle();
  return { fake, state };
}

describe("waitForEvent", () => {
  it("ends at the first matching payload, ignores others, and unsubscribes", async () => {
    const { fake, state } = await waitForReady();
    expect(fake.listening()).toEqual(["device:state"]);
    fake.emit("device:state", "WARMING_UP");
    fake.emit("warmup:progress", "READY");
    await settle();
    expect(state.resolved).toBe(false);
    vi.advanceTimersByTime(9000);
    fake.emit("device:state", "READY");
    await settle();
    expect(state.resolved).toBe(true);
    expect(fake.listening()).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("ends at the timeout when nothing comes, and unsubscribes", async () => {
    const { fake, state } = await waitForReady();
    vi.advanceTimersByTime(13_999);
    await settle();
    expect(state.resolved).toBe(false);
    vi.advanceTimersByTime(1);
    await settle();
    expect(state.resolved).toBe(true);
    expect(fake.listening()).toEqual([]);
  });

  it("a refused subscription still ends at the timeout", async () => {
    vi.useFakeTimers();
    const fake = new FakeTransport();
    fake.refuseListen = "no";
    setTransport(fake);
    let resolved = false;
    void waitForEvent("device:state", "READY", 500).then(() => (resolved = true));
    vi.advanceTimersByTime(500);
    await settle();
    expect(resolved).toBe(true);
  });

  it("a wait longer than a timer holds is clamped instead of firing at once", async () => {
    vi.useFakeTimers();
    setTransport(new FakeTransport());
    let resolved = false;
    void waitForEvent("device:state", "READY", 1e300).then(() => (resolved = true));
    void sleepMs(Infinity).then(() => (resolved = true));
    vi.advanceTimersByTime(1000);
    await settle();
    expect(resolved).toBe(false);
    vi.advanceTimersByTime(MAX_TIMER_MS);
    await settle();
    expect(resolved).toBe(true);
  });
});
