import { act, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { invokeCommand, setTransport } from "../bridge/bridge";
import { FakeTransport } from "../bridge/fake-transport";
import { RequestGuard, useRequestGuard } from "./request-guard";

// A screen in miniature: selecting an item loads its detail, with a loading mark.
function Detail() {
  const guard = useRequestGuard();
  const [detail, setDetail] = useState("none");
  const [loading, setLoading] = useState(false);
  const select = (id: string) => {
    const current = guard.begin("detail");
    setLoading(true);
    invokeCommand<string>("get_detail", { id })
      .then(
        (text) => {
          if (current()) setDetail(text);
        },
        () => {},
      )
      .finally(() => {
        if (current()) setLoading(false);
      });
  };
  return (
    <div>
      <button onClick={() => select("A")}>A</button>
      <button onClick={() => select("B")}>B</button>
      <span data-testid="detail">{detail}</span>
      <span data-testid="loading">{String(loading)}</span>
    </div>
  );
}

const text = (id: string) => screen.getByTestId(id).textContent;

describe("useRequestGuard", () => {
  it("applies only the latest request's reply, whatever order the replies come in", async () => {
    const fake = new FakeTransport();
    const calls = fake.defer("get_detail");
    setTransport(fake);
    render(<Detail />);
    await act(async () => screen.getByText("A").click());
    await act(async () => screen.getByText("B").click());
    expect(calls.count).toBe(2);
    expect(calls.args(0)).toEqual({ id: "A" });

    await act(async () => calls.resolve(1, "detail of B"));
    expect([text("detail"), text("loading")]).toEqual(["detail of B", "false"]);
    // A's reply comes last: it changes nothing.
    await act(async () => calls.resolve(0, "detail of A"));
    expect(text("detail")).toBe("detail of B");

    // A late stale reply never clears the loading mark of a newer request.
    await act(async () => screen.getByText("A").click());
    await act(async () => screen.getByText("B").click());
    await act(async () => calls.resolve(2, "A again"));
    expect([text("detail"), text("loading")]).toEqual(["detail of B", "true"]);
    await act(async () => calls.reject(3, "boom"));
    expect(text("loading")).toBe("false");
  });

  it("drops every reply after the component has gone", async () => {
    const fake = new FakeTransport();
    const calls = fake.defer("get_detail");
    setTransport(fake);
    const view = render(<Detail />);
    await act(async () => screen.getByText("A").click());
    view.unmount();
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => errors.push(args);
    try {
      await act(async () => calls.resolve(0, "late"));
    } finally {
      console.error = original;
    }
    expect(errors).toEqual([]);
  });

  it("keeps kinds apart, and invalidate makes a kind's outstanding requests stale", () => {
    const guard = new RequestGuard();
    const frames = guard.begin("frames");
    const result = guard.begin("result");
    expect([frames(), result()]).toEqual([true, true]);
    guard.invalidate("frames");
    expect([frames(), result()]).toEqual([false, true]);
    const again = guard.begin("frames");
    guard.dispose();
    expect([again(), result(), guard.alive]).toEqual([false, false, false]);
  });
});
