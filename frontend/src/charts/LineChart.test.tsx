import { render } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { FIT_COLOR } from "./draw";
import { installFakeCanvas } from "./fake-canvas";
import { LineChart } from "./LineChart";

describe("LineChart", () => {
  it("sizes the buffer to the device pixels, scales the drawing and follows the theme colours", () => {
    const contexts = installFakeCanvas(500, 200);
    window.devicePixelRatio = 2;
    document.documentElement.style.setProperty("--bg", "#ffffff");
    try {
      const { container } = render(<LineChart data={[{ x: 0, y: 1 }, { x: 1, y: 2 }]} xLabel="x" yLabel="y" height={200} />);
      const canvas = container.querySelector("canvas")!;
      expect([canvas.width, canvas.height]).toEqual([1000, 400]);
      expect(canvas.style.height).toBe("200px");
      const ctx = contexts.get(canvas)!;
      expect(ctx.transform).toEqual([2, 0, 0, 2, 0, 0]);
      expect(ctx.fills[0]).toMatchObject({ w: 500, h: 200, fillStyle: "#ffffff" });
      expect(ctx.paths.some((p) => p.strokeStyle === "#4FC3F7")).toBe(true);
    } finally {
      window.devicePixelRatio = 1;
      document.documentElement.style.removeProperty("--bg");
    }
  });

  it("redraws when the data or labels change, not for a prop that leaves them and the size alone; hands out its canvas", () => {
    const contexts = installFakeCanvas();
    const ref = createRef<HTMLCanvasElement>();
    const data = [{ x: 0, y: 1 }, { x: 1, y: 2 }];
    const { rerender } = render(<LineChart data={data} xLabel="x" yLabel="y" canvasRef={ref} />);
    const ctx = contexts.get(ref.current!)!;
    expect(ctx.clears).toBe(1);
    rerender(<LineChart data={data} xLabel="x" yLabel="y" canvasRef={ref} height={300} />);
    expect(ctx.clears).toBe(1);
    const longer = [...data, { x: 2, y: 0 }];
    rerender(<LineChart data={longer} xLabel="x" yLabel="y" canvasRef={ref} fitLine={data} />);
    expect(ctx.clears).toBe(2);
    expect(ctx.paths.some((p) => p.strokeStyle === FIT_COLOR)).toBe(true);
    rerender(<LineChart data={longer} xLabel="x2" yLabel="y" canvasRef={ref} fitLine={data} />);
    expect(ctx.clears).toBe(3);
  });

  it("draws again at the new size once its displayed size changes, and not for a report of the same size", () => {
    const contexts = installFakeCanvas(994, 200);
    const observers: { callback: () => void; disconnected: boolean }[] = [];
    class FakeResizeObserver {
      private readonly entry: { callback: () => void; disconnected: boolean };
      constructor(callback: () => void) {
        this.entry = { callback, disconnected: false };
        observers.push(this.entry);
      }
      observe() {}
      disconnect() {
        this.entry.disconnected = true;
      }
    }
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    try {
      const ref = createRef<HTMLCanvasElement>();
      const { unmount } = render(<LineChart data={[{ x: 0, y: 1 }, { x: 1, y: 2 }]} xLabel="x" yLabel="y" canvasRef={ref} />);
      const ctx = contexts.get(ref.current!)!;
      expect([ref.current!.width, ctx.clears]).toEqual([994, 1]);
      observers[0]!.callback();
      expect(ctx.clears).toBe(1);
      vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(988);
      observers[0]!.callback();
      expect([ref.current!.width, ctx.clears]).toEqual([988, 2]);
      expect(ctx.fills.at(-1)).toMatchObject({ w: 988 });
      unmount();
      expect(observers[0]!.disconnected).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
