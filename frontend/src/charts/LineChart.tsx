import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import type { ChartPoint } from "../analysis/thw";
import { drawLineChart, FALLBACK_COLORS, type ChartColors, type ChartInput } from "./draw";

export interface LineChartProps {
  data: readonly ChartPoint[];
  xLabel: string;
  yLabel: string;
  color?: string;
  fitLine?: readonly ChartPoint[];
  height?: number;
  /** Lets the owner reach the canvas (e.g. to export it as an image). */
  canvasRef?: RefObject<HTMLCanvasElement | null>;
}

function themeColors(): ChartColors {
  const style = getComputedStyle(document.documentElement);
  const pick = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    background: pick("--bg", FALLBACK_COLORS.background),
    grid: pick("--bg3", FALLBACK_COLORS.grid),
    axis: pick("--border", FALLBACK_COLORS.axis),
    text: pick("--text2", FALLBACK_COLORS.text),
  };
}

interface DrawnSize {
  width: number;
  height: number;
  ratio: number;
}

/** Sizes the canvas buffer to its displayed size in device pixels and draws the chart into it. */
function paint(canvas: HTMLCanvasElement | null, input: ChartInput): DrawnSize | null {
  if (!canvas) return null;
  // A CPU-backed canvas: WebKitGTK 2.50 keeps a GPU-backed 2D canvas in the web process's own
  // GPU resource cache, and under load that cache was found corrupted (the web process stopped
  // on a bounds check inside it while a chart set its canvas size). A chart this small draws as
  // fast on the CPU, and reading its pixels back (tests, image export) is cheaper there.
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) return null;
  const width = canvas.clientWidth;
  const cssHeight = canvas.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(cssHeight * ratio);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  drawLineChart(ctx, width, cssHeight, input, themeColors(), ratio);
  return { width, height: cssHeight, ratio };
}

export function LineChart({ data, xLabel, yLabel, color = "#4FC3F7", fitLine, height = 220, canvasRef }: LineChartProps) {
  const ownRef = useRef<HTMLCanvasElement | null>(null);
  const ref = canvasRef ?? ownRef;
  const input = useRef<ChartInput>({ data, fitLine, color, xLabel, yLabel });
  // The size the buffer was last drawn at: a resize to another size draws again.
  const drawnSize = useRef<DrawnSize | null>(null);

  // Drawn as the chart's update is committed, before the browser paints: a passive effect may
  // run only after a frame has been shown with the new layout and the old (or a blank) picture,
  // which costs that frame's time before the chart appears.
  useLayoutEffect(() => {
    input.current = { data, fitLine, color, xLabel, yLabel };
    drawnSize.current = paint(ref.current, input.current);
  }, [data, fitLine, color, xLabel, yLabel, ref]);

  // A canvas keeps the pixels of the size it was drawn at: after the window (or the layout) has
  // changed its displayed size, the picture would be stretched or squeezed until drawn again.
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const last = drawnSize.current;
      const ratio = window.devicePixelRatio || 1;
      if (last && last.width === canvas.clientWidth && last.height === canvas.clientHeight && last.ratio === ratio) return;
      drawnSize.current = paint(canvas, input.current);
    });
    observer.observe(canvas);
    return () => observer.disconnect();
  }, [ref]);

  return (
    <canvas
      ref={ref}
      className="line-chart"
      style={{ width: "100%", height: `${height}px`, display: "block", borderRadius: 6 }}
    />
  );
}
