// One LineChart draw of 100,000 points (goal: 8 ms or less). jsdom has no canvas, so a context
// that only counts calls stands in; a real canvas adds the cost of the segments actually drawn,
// which stays bounded by the plot's pixel columns.
import { bench, describe } from "vitest";
import type { ChartPoint } from "../../frontend/src/analysis/thw";
import { drawLineChart, type ChartContext } from "../../frontend/src/charts/draw";

class CountingContext implements ChartContext {
  fillStyle: string | CanvasGradient | CanvasPattern = "";
  strokeStyle: string | CanvasGradient | CanvasPattern = "";
  lineWidth = 1;
  font = "";
  textAlign: CanvasTextAlign = "start";
  calls = 0;
  setTransform() { this.calls++; }
  clearRect() { this.calls++; }
  fillRect() { this.calls++; }
  fillText() { this.calls++; }
  beginPath() { this.calls++; }
  moveTo() { this.calls++; }
  lineTo() { this.calls++; }
  stroke() { this.calls++; }
  setLineDash() { this.calls++; }
}

const points: ChartPoint[] = Array.from({ length: 100_000 }, (_, i) => ({ x: i * 0.0103, y: 25 + 2.3 * Math.log(1 + i * 0.0103) + 0.02 * Math.sin(i) }));
const fit: ChartPoint[] = Array.from({ length: 80 }, (_, j) => ({ x: (j / 79) * 1030, y: 25 + j * 0.1 }));
const input = { data: points, fitLine: fit, color: "#4FC3F7", xLabel: "시간 (s)", yLabel: "온도 (°C)" };
const ctx = new CountingContext();

describe("LineChart draw, 100,000 points, 900 × 200 px at device pixel ratio 2", () => {
  bench("baseline: map every point to plot coordinates", () => {
    let s = 0;
    for (const p of points) s += 52 + (p.x / 1030) * 832 + (16 + 152 - (p.y - 25) * 10);
    ctx.calls += s > 0 ? 1 : 0;
  });
  bench("drawLineChart", () => {
    drawLineChart(ctx, 900, 200, input, undefined, 2);
  });
});
