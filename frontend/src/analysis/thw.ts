// The built-in transient hot-wire engine. After a short start the wire's temperature rise grows
// with ln t: ΔT = (q / 4πλ)·ln t + c, q = I²·R per metre of wire. A straight-line fit of ΔT
// against ln t gives the slope b, and λ = I²·R / (4π·b).

/** One instrument sample as the back end sends it. */
export interface Frame {
  seq: number;
  timestamp_ms: number;
  temperature_c: number;
  current_ma: number;
  voltage_mv: number;
}

export interface ChartPoint {
  x: number;
  y: number;
}

export interface ThwResult {
  /** λ in W/m·K (absolute value). */
  k: number;
  uncertainty: number;
  r2: number;
  /** °C per unit of ln t, with its sign. */
  slope: number;
  frameCount: number;
  lnT: number[];
  dT: number[];
  fitLine: ChartPoint[];
  timeSeries: ChartPoint[];
}

export const DEFAULT_WIRE_RESISTANCE = 50;
export const FIT_LINE_POINTS = 80;
const MIN_FRAMES = 10;
const MIN_FIT_POINTS = 5;
// The first 10 ms are dominated by the wire's own heat capacity, not by the sample.
const FIT_START_S = 0.01;

export function zeroThwResult(frameCount: number): ThwResult {
  return { k: 0, uncertainty: 0, r2: 0, slope: 0, frameCount, lnT: [], dT: [], fitLine: [], timeSeries: [] };
}

/** Nearest multiple of 10^-digits, halves going up. */
export function roundTo(value: number, digits: number): number {
  const scale = 10 ** digits;
  return Math.floor(value * scale + 0.5) / scale;
}

export function analyzeThw(frames: readonly Frame[], wireResistance: number = DEFAULT_WIRE_RESISTANCE): ThwResult {
  const count = frames.length;
  if (count < MIN_FRAMES) return zeroThwResult(count);

  // A stored temperature may be no finite number (an infinity in a database that another program
  // wrote reaches the page as null): it is missing, not 0 °C, so it is neither the reference nor
  // a fit point. The reference is the first temperature there is.
  let t0Temp = NaN;
  // Counting first lets every list be allocated once at its final size: growing lists of 100,000
  // entries costs several times the arithmetic.
  let n = 0;
  let currentSum = 0;
  for (let i = 0; i < count; i++) {
    const f = frames[i]!;
    currentSum += f.current_ma;
    if (!Number.isFinite(f.temperature_c)) continue;
    if (Number.isNaN(t0Temp)) t0Temp = f.temperature_c;
    if (f.timestamp_ms / 1000 > FIT_START_S) n++;
  }
  if (n < MIN_FIT_POINTS) return zeroThwResult(count);

  const lnT: number[] = new Array<number>(n);
  const dT: number[] = new Array<number>(n);
  let sx = 0;
  let sy = 0;
  let sxy = 0;
  let sxx = 0;
  let xmin = Infinity;
  let xmax = -Infinity;
  for (let i = 0, j = 0; i < count; i++) {
    const f = frames[i]!;
    const t = f.timestamp_ms / 1000;
    const temp = f.temperature_c;
    if (t > FIT_START_S && Number.isFinite(temp)) {
      const x = Math.log(t);
      const y = temp - t0Temp;
      lnT[j] = x;
      dT[j] = y;
      j++;
      sx += x;
      sy += y;
      sxy += x * y;
      sxx += x * x;
      if (x < xmin) xmin = x;
      if (x > xmax) xmax = x;
    }
  }

  const current = currentSum / count / 1000;
  const b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const a = (sy - b * sx) / n;
  const lambda = (current * current * wireResistance) / (4 * Math.PI * b);

  const yMean = sy / n;
  let ssTot = 0;
  let ssRes = 0;
  for (let i = 0; i < n; i++) {
    const x = lnT[i]!;
    const y = dT[i]!;
    const dm = y - yMean;
    const dr = y - (b * x + a);
    ssTot += dm * dm;
    ssRes += dr * dr;
  }
  const r2 = 1 - ssRes / ssTot;
  const s2 = ssRes / (n - 2);
  const varB = s2 / (sxx - (sx * sx) / n);
  const u = Math.abs((lambda * Math.sqrt(varB)) / b);

  // Identical time stamps or a temperature that never moves leave nothing to fit: the figures
  // would be NaN or infinite, which no store accepts, so the frames would be lost with them.
  if (!Number.isFinite(b) || !Number.isFinite(lambda) || !Number.isFinite(u) || !Number.isFinite(r2)) {
    return zeroThwResult(count);
  }

  const fitLine: ChartPoint[] = [];
  for (let j = 0; j < FIT_LINE_POINTS; j++) {
    const x = xmin + (j / (FIT_LINE_POINTS - 1)) * (xmax - xmin);
    fitLine.push({ x, y: b * x + a });
  }

  const result = {
    k: roundTo(Math.abs(lambda), 4),
    uncertainty: roundTo(u, 4),
    r2: roundTo(r2, 5),
    slope: b,
    frameCount: count,
    lnT,
    dT,
    fitLine,
  } as ThwResult;
  // One point per frame is most of the result's cost and few readers want it, so the list is
  // built on first reading (from a copy of the frame list taken now) and kept.
  const source = frames.slice();
  let timeSeries: ChartPoint[] | null = null;
  Object.defineProperty(result, "timeSeries", {
    enumerable: true,
    configurable: true,
    get: () => (timeSeries ??= source.map((f) => ({ x: f.timestamp_ms / 1000, y: f.temperature_c }))),
  });
  return result;
}
