import { describe, expect, it, vi } from "vitest";
import { invokeCommand, listenEvent, setTransport, unlistenEvent, type EventMessage } from "./bridge";
import { FakeTransport } from "./fake-transport";

function withFake(): FakeTransport {
  const fake = new FakeTransport();
  setTransport(fake);
  return fake;
}

describe("invokeCommand", () => {
  it("sends the name with the argument object and resolves with the reply", async () => {
    const fake = withFake().reply("list_measurements", [{ id: "m1" }]).reply("reset_session", null);
    await expect(invokeCommand("list_measurements")).resolves.toEqual([{ id: "m1" }]);
    await expect(invokeCommand("reset_session", {})).resolves.toBeNull();
    fake.on("get_measurement_frames", (args) => args.measurementId);
    await expect(invokeCommand("get_measurement_frames", { measurementId: "m1" })).resolves.toBe("m1");
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["list_measurements", {}],
      ["reset_session", {}],
      ["get_measurement_frames", { measurementId: "m1" }],
    ]);
  });

  it("rejects with the error text, whatever form the transport rejects in", async () => {
    const fake = withFake().refuse("start_warmup", "장비 미연결");
    await expect(invokeCommand("start_warmup")).rejects.toBe("장비 미연결");
    await expect(invokeCommand("no_such_command")).rejects.toBe("Command no_such_command not found");
    fake.on("export_csv", () => {
      throw new Error("disk full");
    });
    await expect(invokeCommand("export_csv", { measurementId: "x" })).rejects.toBe("disk full");
  });

  it("keeps replies apart when several commands are in flight", async () => {
    const fake = withFake();
    let releaseSlow: (v: unknown) => void = () => {};
    fake.on("slow", () => new Promise((resolve) => (releaseSlow = resolve)));
    fake.reply("fast", 2);
    const slow = invokeCommand("slow");
    const fast = invokeCommand("fast");
    await expect(fast).resolves.toBe(2);
    releaseSlow(1);
    await expect(slow).resolves.toBe(1);
  });

  it("uses the window's injected interface when no transport is set", async () => {
    const fake = new FakeTransport().reply("get_sync_status", { pending: 0, configured: false });
    window.__KALVEX_IPC__ = fake;
    try {
      await expect(invokeCommand("get_sync_status")).resolves.toEqual({ pending: 0, configured: false });
    } finally {
      delete window.__KALVEX_IPC__;
    }
    await expect(invokeCommand("get_sync_status")).rejects.toMatch(/IPC bridge unavailable/);
  });
});

describe("listenEvent / unlistenEvent", () => {
  it("subscribes by name for any target and hands every emission to the handler", async () => {
    const fake = withFake();
    const seen: EventMessage<number>[] = [];
    await listenEvent<number>("warmup:progress", (m) => seen.push(m));
    const [listen] = fake.callsOf("plugin:event|listen");
    expect(listen).toEqual({ event: "warmup:progress", target: { kind: "Any" }, handler: expect.any(Number) });
    fake.emit("warmup:progress", 10);
    fake.emit("calibration:progress", 99);
    fake.emit("warmup:progress", 20);
    expect(seen.map((m) => m.payload)).toEqual([10, 20]);
    expect(seen[0]).toMatchObject({ event: "warmup:progress", id: expect.any(Number) });
  });

  it("resolves to an unsubscribe function that ends deliveries at once and tells the shell", async () => {
    const fake = withFake();
    const handler = vi.fn();
    const unsubscribe = await listenEvent("device:state", handler);
    const callbackId = fake.callsOf("plugin:event|listen")[0]!.handler as number;
    const pending = unsubscribe();
    // A delivery already on its way when the page unsubscribed is dropped on the page side.
    fake.callCallback(callbackId, { event: "device:state", id: 1, payload: "READY" });
    await pending;
    fake.emit("device:state", "READY");
    expect(handler).not.toHaveBeenCalled();
    expect(fake.callsOf("plugin:event|unlisten")).toEqual([{ event: "device:state", eventId: 1 }]);
    expect(fake.listening()).toEqual([]);
    expect(fake.keptCallbacks()).toBe(0);
  });

  it("keeps two subscriptions of one event independent", async () => {
    const fake = withFake();
    const a = vi.fn();
    const b = vi.fn();
    const unA = await listenEvent("measurement:frame", a);
    await listenEvent("measurement:frame", b);
    await unA();
    fake.emit("measurement:frame", { seq: 1 });
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);
  });

  it("rejects with the shell's text when the subscription is refused, leaving no live handler", async () => {
    const fake = withFake();
    fake.refuseListen = "event.listen not allowed";
    const handler = vi.fn();
    await expect(listenEvent("device:state", handler)).rejects.toBe("event.listen not allowed");
    expect(fake.keptCallbacks()).toBe(0);
    fake.callCallback(1, { event: "device:state", id: 1, payload: "READY" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("unlistenEvent by name and id sends the shell's unlisten", async () => {
    const fake = withFake();
    await unlistenEvent("warmup:progress", 7);
    expect(fake.callsOf("plugin:event|unlisten")).toEqual([{ event: "warmup:progress", eventId: 7 }]);
  });
});
