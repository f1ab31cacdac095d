/** One row of `list_measurements`. */
export interface MeasurementSummary {
  id: string;
  started_at: string;
  stopped_at: string | null;
  frame_count: number;
  notes: string | null;
  thermal_conductivity: number | null;
  uncertainty: number | null;
  r_squared: number | null;
}

export interface WeekSummary {
  count: number;
  avg: number | null;
  /** Population deviation / mean in percent; null without a positive mean. */
  cv: number | null;
}

export const WEEK_MS = 7 * 24 * 60 * 60 * 1000;

/**
 * Summary of the measurements of the last seven days that have a λ. Start times are compared as
 * UTC ISO texts, whose character order is time order.
 */
export function summarizeWeek(
  measurements: readonly Pick<MeasurementSummary, "started_at" | "thermal_conductivity">[],
  now: Date | number,
): WeekSummary {
  const nowMs = typeof now === "number" ? now : now.getTime();
  const cutoff = new Date(nowMs - WEEK_MS).toISOString();
  const values: number[] = [];
  for (const m of measurements) {
    const k = m.thermal_conductivity;
    if (typeof m.started_at === "string" && m.started_at >= cutoff && typeof k === "number") values.push(k);
  }
  const count = values.length;
  if (count === 0) return { count: 0, avg: null, cv: null };
  const avg = values.reduce((s, v) => s + v, 0) / count;
  const sigma = Math.sqrt(values.reduce((s, v) => s + (v - avg) * (v - avg), 0) / count);
  return { count, avg, cv: avg > 0 ? (sigma / avg) * 100 : null };
}
