export interface LambdaStats {
  n: number;
  mean: number;
  /** Sample deviation (divisor n − 1, or 1 for a single value). */
  std: number;
  /** Percent; 0 when the mean is not positive. */
  cv: number;
  min: number;
  max: number;
  /** Half-width of the 95 % confidence interval of the mean. */
  ci95: number;
  outlierIdx: number[];
}

export interface HistogramBin {
  label: string;
  count: number;
  /** count / the largest count, 0 … 1. */
  pct: number;
}

const OUTLIER_Z = 2.5;

/** Student's t for a two-sided 95 % interval, in coarse steps of the sample size. */
export function tFactor95(n: number): number {
  if (n >= 30) return 1.96;
  if (n >= 20) return 2.093;
  if (n >= 10) return 2.228;
  if (n >= 5) return 2.776;
  return 4.303;
}

export function computeLambdaStats(values: readonly number[]): LambdaStats | null {
  const n = values.length;
  if (n === 0) return null;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    sum += v;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const mean = sum / n;
  let sq = 0;
  for (const v of values) sq += (v - mean) * (v - mean);
  const std = Math.sqrt(sq / (n === 1 ? 1 : n - 1));
  const cv = mean > 0 ? (std / mean) * 100 : 0;
  const ci95 = (tFactor95(n) * std) / Math.sqrt(n);
  const d = std === 0 ? 1 : std;
  const outlierIdx: number[] = [];
  values.forEach((v, i) => {
    if (Math.abs(v - mean) / d > OUTLIER_Z) outlierIdx.push(i);
  });
  return { n, mean, std, cv, min, max, ci95, outlierIdx };
}

export function buildLambdaHistogram(values: readonly number[], binCount = 8): HistogramBin[] {
  if (values.length < 2 || !(binCount >= 1)) return [];
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const span = (hi - lo) / binCount;
  const width = span === 0 ? 0.001 : span;
  const counts = new Array<number>(binCount).fill(0);
  for (const v of values) {
    const bin = Math.min(Math.floor((v - lo) / width), binCount - 1);
    counts[bin]! += 1;
  }
  let top = 0;
  for (const c of counts) if (c > top) top = c;
  return counts.map((count, j) => ({
    label: (lo + j * width).toFixed(4),
    count,
    pct: top === 0 ? 0 : count / top,
  }));
}
