import { useEffect, useRef, type RefObject } from "react";
import type { ChartPoint } from "../analysis/thw";
import { drawLineChart, FALLBACK_COLORS, type ChartColors } from "./draw";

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

export function LineChart({ data, xLabel, yLabel, color = "#4FC3F7", fitLine, height = 220, canvasRef }: LineChartProps) {
  const ownRef = useRef<HTMLCanvasElement | null>(null);
  const ref = canvasRef ?? ownRef;

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const width = canvas.clientWidth;
    const cssHeight = canvas.clientHeight;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(cssHeight * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawLineChart(ctx, width, cssHeight, { data, fitLine, color, xLabel, yLabel }, themeColors(), ratio);
    // The size alone does not redraw: only the data and the labels do.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data, fitLine, color, xLabel, yLabel]);

  return (
    <canvas
      ref={ref}
      className="line-chart"
      style={{ width: "100%", height: `${height}px`, display: "block", borderRadius: 6 }}
    />
  );
}
