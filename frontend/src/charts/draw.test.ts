import { describe, expect, it } from "vitest";
import type { ChartPoint } from "../analysis/thw";
import { drawLineChart, FALLBACK_COLORS, FIT_COLOR, WAITING_TEXT } from "./draw";
import { RecordingContext } from "./recording-context";

const W = 468; // plot width 400
const H = 248; // plot height 200
const input = (data: ChartPoint[], fitLine?: ChartPoint[]) => ({ data, fitLine, color: "#4FC3F7", xLabel: "ln(t)", yLabel: "ΔT (°C)" });

describe("drawLineChart", () => {
  it.each([[[]], [[{ x: 0, y: 25 }]]])("fewer than 2 points: background and the waiting text only", (data) => {
    const ctx = new RecordingContext();
    drawLineChart(ctx, W, H, input(data));
    expect(ctx.fills).toEqual([{ x: 0, y: 0, w: W, h: H, fillStyle: FALLBACK_COLORS.background }]);
    expect(ctx.texts).toEqual([{ text: WAITING_TEXT, x: W / 2, y: H / 2, font: "13px monospace", align: "center", fillStyle: FALLBACK_COLORS.text }]);
    expect(ctx.paths).toEqual([]);
  });

  it("maps the data into the plot area with grid, axes and labels", () => {
    const ctx = new RecordingContext();
    drawLineChart(ctx, W, H, input([{ x: 0, y: 0 }, { x: 1, y: 4 }, { x: 2, y: 2 }]));
    const grid = ctx.paths.filter((p) => p.strokeStyle === FALLBACK_COLORS.grid);
    expect(grid.map((p) => p.points[0]![1])).toEqual([16, 66, 116, 166, 216]);
    expect(grid[0]!.points).toEqual([[52, 16], [452, 16]]);
    const axis = ctx.paths.find((p) => p.strokeStyle === FALLBACK_COLORS.axis)!;
    expect(axis.points).toEqual([[52, 16], [52, 216], [452, 216]]);
    const line = ctx.paths.find((p) => p.strokeStyle === "#4FC3F7")!;
    expect(line.lineWidth).toBe(1.5);
    expect(line.points).toEqual([[52, 216], [252, 16], [452, 116]]);
    expect(ctx.texts.map((t) => [t.text, t.x, t.y, t.align])).toEqual([
      // The title starts right of the value column and ends above the plot's top line.
      ["ΔT (°C)", 56, 12, "left"],
      ["ln(t)", 252, H - 4, "center"],
      ["4.00", 48, 20, "right"],
      ["3.00", 48, 70, "right"],
      ["2.00", 48, 120, "right"],
      ["1.00", 48, 170, "right"],
      ["0.00", 48, 220, "right"],
    ]);
  });

  it("a flat series lies along the bottom and is labelled from its value to value + 1", () => {
    const ctx = new RecordingContext();
    drawLineChart(ctx, W, H, input([{ x: 0, y: 7 }, { x: 5, y: 7 }]));
    const line = ctx.paths.find((p) => p.strokeStyle === "#4FC3F7")!;
    expect(line.points.every(([, y]) => y === 216)).toBe(true);
    expect(ctx.texts.slice(2).map((t) => t.text)).toEqual(["8.00", "7.75", "7.50", "7.25", "7.00"]);
  });

  it("draws the fit line dashed in its own colour, inside ranges that include it, then clears the dash", () => {
    const ctx = new RecordingContext();
    const fit = [{ x: -1, y: -2 }, { x: 3, y: 6 }];
    drawLineChart(ctx, W, H, input([{ x: 0, y: 0 }, { x: 1, y: 1 }], fit));
    const fitPath = ctx.paths.find((p) => p.strokeStyle === FIT_COLOR)!;
    expect(fitPath).toMatchObject({ lineWidth: 2, dash: [6, 3], points: [[52, 216], [452, 16]] });
    drawLineChart(ctx, W, H, input([{ x: 0, y: 0 }, { x: 1, y: 1 }]));
    expect(ctx.paths.at(-1)!.dash).toEqual([]);
    // A fit line of a single point is not drawn.
    const one = new RecordingContext();
    drawLineChart(one, W, H, input([{ x: 0, y: 0 }, { x: 1, y: 1 }], [{ x: 0, y: 0 }]));
    expect(one.paths.some((p) => p.strokeStyle === FIT_COLOR)).toBe(false);
  });

  // A stored figure that is no finite number reaches the page as null; NaN and the infinities can
  // come from the page's own arithmetic on it.
  it.each([null, NaN, Infinity, -Infinity])("a point whose x or y is %s is left out, and out of the ranges", (bad) => {
    const hole = bad as unknown as number;
    const ctx = new RecordingContext();
    const data = [{ x: 0, y: 20 }, { x: 1, y: hole }, { x: 2, y: 24 }, { x: hole, y: 0 }, { x: 4, y: 22 }];
    drawLineChart(ctx, W, H, input(data, [{ x: 0, y: 20 }, { x: 2, y: hole }, { x: 4, y: 24 }]));
    const line = ctx.paths.find((p) => p.strokeStyle === "#4FC3F7")!;
    // x 0…4 over the plot's 400, y 20…24 over its 200: nothing at 0, nothing outside the plot.
    expect(line.points).toEqual([[52, 216], [252, 16], [452, 116]]);
    expect(ctx.paths.find((p) => p.strokeStyle === FIT_COLOR)!.points).toEqual([[52, 216], [452, 16]]);
    expect(ctx.texts.slice(2).map((t) => t.text)).toEqual(["24.00", "23.00", "22.00", "21.00", "20.00"]);
    // Fewer than two drawable points: the waiting text, as for a chart with no data.
    const few = new RecordingContext();
    drawLineChart(few, W, H, input([{ x: 0, y: 20 }, { x: 1, y: hole }, { x: hole, y: 3 }]));
    expect(few.texts.map((t) => t.text)).toEqual([WAITING_TEXT]);
    expect(few.paths).toEqual([]);
  });

  it("a long series is drawn through each pixel column's extremes: same extent, bounded cost", () => {
    const n = 100_000;
    const data = Array.from({ length: n }, (_, i) => ({ x: i / 100, y: Math.sin(i / 50) + (i === 54_321 ? 5 : 0) - (i === 777 ? 3 : 0) }));
    const ctx = new RecordingContext();
    drawLineChart(ctx, W, H, input(data), FALLBACK_COLORS, 2);
    const line = ctx.paths.find((p) => p.strokeStyle === "#4FC3F7")!;
    expect(line.points.length).toBeLessThanOrEqual(2 * 800 + 3);
    const ys = line.points.map(([, y]) => y);
    expect(Math.min(...ys)).toBe(16); // the spike to +5 is kept
    expect(Math.max(...ys)).toBe(216); // and the dip to −3
    expect(line.points[0]![0]).toBe(52);
    expect(line.points.at(-1)![0]).toBe(452);
    // Every device pixel column covers the same vertical extent as the full series does.
    let ymin = Infinity;
    let ymax = -Infinity;
    for (const p of data) [ymin, ymax] = [Math.min(ymin, p.y), Math.max(ymax, p.y)];
    const extents = (pts: [number, number][]) => {
      const m = new Map<number, [number, number]>();
      for (const [x, y] of pts) {
        const c = Math.floor(x * 2);
        const e = m.get(c) ?? [Infinity, -Infinity];
        m.set(c, [Math.min(e[0], y), Math.max(e[1], y)]);
      }
      return m;
    };
    const full = extents(data.map((p) => [52 + (p.x / data.at(-1)!.x) * 400, 16 + 200 - ((p.y - ymin) / (ymax - ymin)) * 200]));
    const drawn = extents(line.points);
    expect(drawn.size).toBe(full.size);
    for (const [c, [lo, hi]] of full) {
      expect(drawn.get(c)![0]).toBeCloseTo(lo, 6);
      expect(drawn.get(c)![1]).toBeCloseTo(hi, 6);
    }
    // Points that go back and forth in x keep every point, in list order.
    const loop = Array.from({ length: 5000 }, (_, i) => ({ x: Math.cos(i), y: Math.sin(i) }));
    const ctx2 = new RecordingContext();
    drawLineChart(ctx2, W, H, input(loop));
    expect(ctx2.paths.find((p) => p.strokeStyle === "#4FC3F7")!.points).toHaveLength(5000);
  });
});
