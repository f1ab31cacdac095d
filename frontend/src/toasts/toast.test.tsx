import { act, render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider, useToast, type ToastContextValue } from "./toast";

let api: ToastContextValue | null = null;

function Grab() {
  const value = useToast();
  useEffect(() => {
    api = value;
  }, [value]);
  return null;
}

// A screen that comes and goes while its toasts stay.
function Switchable() {
  const [shown, setShown] = useState(true);
  return (
    <>
      <button onClick={() => setShown(!shown)}>switch</button>
      {shown && <Grab />}
    </>
  );
}

function stack(): { id: string | null; cls: string; text: string }[] {
  return [...document.querySelectorAll(".toast-stack .toast")].map((el) => ({
    id: el.getAttribute("data-toast-id"),
    cls: el.className,
    text: el.textContent ?? "",
  }));
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  api = null;
});

describe("toasts", () => {
  it("shows each toast with its icon in the order added, ids counting from 1", () => {
    render(
      <ToastProvider>
        <Grab />
      </ToastProvider>,
    );
    act(() => {
      api!.addToast("측정 저장됨", "success");
      api!.addToast("측정 저장 실패", "error");
      api!.addToast("<b>plain</b>");
    });
    expect(stack()).toEqual([
      { id: "1", cls: "toast toast-success", text: "✓측정 저장됨" },
      { id: "2", cls: "toast toast-error", text: "✕측정 저장 실패" },
      { id: "3", cls: "toast toast-info", text: "ℹ<b>plain</b>" },
    ]);
    expect(document.querySelector(".toast-stack b")).toBeNull();
  });

  it("removes each toast 3,500 ms after it was added, also when screens change meanwhile", () => {
    render(
      <ToastProvider>
        <Switchable />
      </ToastProvider>,
    );
    act(() => api!.addToast("first"));
    act(() => vi.advanceTimersByTime(1000));
    act(() => api!.addToast("second"));
    act(() => screen.getByText("switch").click());
    expect(stack().map((t) => t.text)).toEqual(["ℹfirst", "ℹsecond"]);
    act(() => vi.advanceTimersByTime(2499));
    expect(stack()).toHaveLength(2);
    act(() => vi.advanceTimersByTime(1));
    expect(stack().map((t) => t.text)).toEqual(["ℹsecond"]);
    act(() => vi.advanceTimersByTime(999));
    expect(stack()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(stack()).toEqual([]);
  });

  it("keeps counting ids after toasts have gone", () => {
    render(
      <ToastProvider>
        <Grab />
      </ToastProvider>,
    );
    act(() => api!.addToast("a"));
    act(() => vi.advanceTimersByTime(3500));
    act(() => api!.addToast("b"));
    expect(stack().map((t) => t.id)).toEqual(["2"]);
  });
});
