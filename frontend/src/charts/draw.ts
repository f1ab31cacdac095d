import type { ChartPoint } from "../analysis/thw";

/** The part of a 2D canvas context that the chart uses; a recording fake stands in for tests. */
export type ChartContext = Pick<
  CanvasRenderingContext2D,
  | "setTransform"
  | "clearRect"
  | "fillRect"
  | "fillText"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "stroke"
  | "setLineDash"
  | "fillStyle"
  | "strokeStyle"
  | "lineWidth"
  | "font"
  | "textAlign"
>;

export interface ChartColors {
  background: string;
  grid: string;
  axis: string;
  text: string;
}

export const FALLBACK_COLORS: ChartColors = {
  background: "#0d1117",
  grid: "#1e2a38",
  axis: "#30363d",
  text: "#8b949e",
};

export interface ChartInput {
  data: readonly ChartPoint[];
  fitLine?: readonly ChartPoint[] | undefined;
  color: string;
  xLabel: string;
  yLabel: string;
}

export const WAITING_TEXT = "데이터 수집 중...";
export const FIT_COLOR = "#FF7043";
const MARGIN = { top: 16, right: 16, bottom: 32, left: 52 };
/** Where the y-axis title starts (left-aligned baseline): clear of the values right-aligned at 48. */
export const Y_TITLE = { x: MARGIN.left + 4, y: 12 };

interface Ranges {
  xmin: number;
  ymin: number;
  spanX: number;
  spanY: number;
  /** x never decreases along the data, so columns of the plot follow the list order. */
  monotonic: boolean;
}

function ranges(data: readonly ChartPoint[], fit: readonly ChartPoint[] | undefined): Ranges {
  let xmin = Infinity;
  let xmax = -Infinity;
  let ymin = Infinity;
  let ymax = -Infinity;
  let monotonic = true;
  let prevX = -Infinity;
  for (const p of data) {
    if (p.x < xmin) xmin = p.x;
    if (p.x > xmax) xmax = p.x;
    if (p.y < ymin) ymin = p.y;
    if (p.y > ymax) ymax = p.y;
    if (!(p.x >= prevX)) monotonic = false;
    prevX = p.x;
  }
  if (fit) {
    for (const p of fit) {
      if (p.x < xmin) xmin = p.x;
      if (p.x > xmax) xmax = p.x;
      if (p.y < ymin) ymin = p.y;
      if (p.y > ymax) ymax = p.y;
    }
  }
  return { xmin, ymin, spanX: xmax - xmin || 1, spanY: ymax - ymin || 1, monotonic };
}

/**
 * Draws one polyline. A series with more points than the plot has pixel columns is drawn through
 * each column's lowest and highest point (in list order), plus the first and last point: the
 * picture stays the same while the cost no longer grows with the series.
 */
function polyline(
  ctx: ChartContext,
  pts: readonly ChartPoint[],
  px: (x: number) => number,
  py: (y: number) => number,
  pixelRatio: number,
  maxPoints: number,
): void {
  ctx.beginPath();
  const n = pts.length;
  if (n <= maxPoints) {
    for (let i = 0; i < n; i++) {
      const p = pts[i]!;
      if (i === 0) ctx.moveTo(px(p.x), py(p.y));
      else ctx.lineTo(px(p.x), py(p.y));
    }
    ctx.stroke();
    return;
  }
  const first = pts[0]!;
  ctx.moveTo(px(first.x), py(first.y));
  let col = -1;
  let lo = first;
  let loIdx = 0;
  let hi = first;
  let hiIdx = 0;
  const flush = () => {
    if (loIdx === hiIdx) ctx.lineTo(px(lo.x), py(lo.y));
    else if (loIdx < hiIdx) {
      ctx.lineTo(px(lo.x), py(lo.y));
      ctx.lineTo(px(hi.x), py(hi.y));
    } else {
      ctx.lineTo(px(hi.x), py(hi.y));
      ctx.lineTo(px(lo.x), py(lo.y));
    }
  };
  for (let i = 1; i < n; i++) {
    const p = pts[i]!;
    const c = Math.floor(px(p.x) * pixelRatio);
    if (c !== col) {
      if (col >= 0) flush();
      col = c;
      lo = hi = p;
      loIdx = hiIdx = i;
    } else if (p.y < lo.y) {
      lo = p;
      loIdx = i;
    } else if (p.y > hi.y) {
      hi = p;
      hiIdx = i;
    }
  }
  flush();
  const last = pts[n - 1]!;
  if (loIdx !== n - 1 && hiIdx !== n - 1) ctx.lineTo(px(last.x), py(last.y));
  ctx.stroke();
}

/**
 * The points that have a place on the plot. A stored figure that is not a finite number reaches
 * the page as null (or NaN, or an infinity): such a point is left out, not drawn at 0, and takes
 * no part in the ranges. The list itself when every point is drawable, as it nearly always is.
 */
function drawablePoints(pts: readonly ChartPoint[]): readonly ChartPoint[] {
  const drawable = (p: ChartPoint) => Number.isFinite(p.x) && Number.isFinite(p.y);
  return pts.every(drawable) ? pts : pts.filter(drawable);
}

/**
 * Draws the whole chart in CSS pixels on a context already scaled to the device pixel ratio.
 * `pixelRatio` only tells how many device pixel columns the plot has.
 */
export function drawLineChart(
  ctx: ChartContext,
  width: number,
  height: number,
  input: ChartInput,
  colors: ChartColors = FALLBACK_COLORS,
  pixelRatio = 1,
): void {
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = colors.background;
  ctx.fillRect(0, 0, width, height);

  const data = drawablePoints(input.data);
  const fitLine = input.fitLine && drawablePoints(input.fitLine);
  if (data.length < 2) {
    ctx.fillStyle = colors.text;
    ctx.font = "13px monospace";
    ctx.textAlign = "center";
    ctx.fillText(WAITING_TEXT, width / 2, height / 2);
    return;
  }

  const w = width - MARGIN.left - MARGIN.right;
  const h = height - MARGIN.top - MARGIN.bottom;
  const r = ranges(data, fitLine);
  const px = (x: number) => MARGIN.left + ((x - r.xmin) / r.spanX) * w;
  const py = (y: number) => MARGIN.top + h - ((y - r.ymin) / r.spanY) * h;

  ctx.lineWidth = 1;
  ctx.strokeStyle = colors.grid;
  for (let i = 0; i <= 4; i++) {
    const y = MARGIN.top + (i / 4) * h;
    ctx.beginPath();
    ctx.moveTo(MARGIN.left, y);
    ctx.lineTo(MARGIN.left + w, y);
    ctx.stroke();
  }

  ctx.strokeStyle = colors.axis;
  ctx.beginPath();
  ctx.moveTo(MARGIN.left, MARGIN.top);
  ctx.lineTo(MARGIN.left, MARGIN.top + h);
  ctx.lineTo(MARGIN.left + w, MARGIN.top + h);
  ctx.stroke();

  ctx.fillStyle = colors.text;
  ctx.font = "11px monospace";
  // The axis title sits above the plot, right of the value column: at the left edge it would
  // share the top value's line and be drawn over it.
  ctx.textAlign = "left";
  ctx.fillText(input.yLabel, Y_TITLE.x, Y_TITLE.y);
  ctx.textAlign = "center";
  ctx.fillText(input.xLabel, MARGIN.left + w / 2, height - 4);
  ctx.textAlign = "right";
  for (let i = 0; i <= 4; i++) {
    const value = r.ymin + ((4 - i) / 4) * r.spanY;
    ctx.fillText(value.toFixed(2), MARGIN.left - 4, MARGIN.top + (i / 4) * h + 4);
  }

  // Two points per device pixel column are as many as can be seen.
  const maxPoints = r.monotonic ? 2 * Math.max(1, Math.ceil(w * pixelRatio)) + 2 : Infinity;
  ctx.strokeStyle = input.color;
  ctx.lineWidth = 1.5;
  polyline(ctx, data, px, py, pixelRatio, maxPoints);

  if (fitLine && fitLine.length > 1) {
    ctx.strokeStyle = FIT_COLOR;
    ctx.lineWidth = 2;
    ctx.setLineDash([6, 3]);
    polyline(ctx, fitLine, px, py, pixelRatio, Infinity);
    ctx.setLineDash([]);
  }
}
