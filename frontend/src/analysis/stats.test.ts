import { describe, expect, it } from "vitest";
import { buildLambdaHistogram, computeLambdaStats, tFactor95 } from "./stats";
import { gradeQuality } from "./quality";
import { summarizeWeek, WEEK_MS } from "./week";

describe("computeLambdaStats", () => {
  it("empty list → none", () => {
    expect(computeLambdaStats([])).toBeNull();
  });

  it("a single value: std 0, cv 0, ci95 0, no outliers", () => {
    expect(computeLambdaStats([0.5])).toEqual({ n: 1, mean: 0.5, std: 0, cv: 0, min: 0.5, max: 0.5, ci95: 0, outlierIdx: [] });
  });

  it("sample deviation, cv, interval and min/max in input order", () => {
    const s = computeLambdaStats([0.4, 0.2, 0.3])!;
    expect(s.mean).toBeCloseTo(0.3, 15);
    expect(s.std).toBeCloseTo(0.1, 15);
    expect(s.cv).toBeCloseTo(33.333333, 5);
    expect(s.ci95).toBeCloseTo((4.303 * 0.1) / Math.sqrt(3), 12);
    expect([s.min, s.max]).toEqual([0.2, 0.4]);
  });

  it("cv is 0 for a mean that is not positive", () => {
    expect(computeLambdaStats([-1, -3])!.cv).toBe(0);
    expect(computeLambdaStats([-1, 1])!.cv).toBe(0);
  });

  it.each([
    [1, 4.303], [4, 4.303], [5, 2.776], [9, 2.776], [10, 2.228], [19, 2.228], [20, 2.093], [29, 2.093], [30, 1.96], [500, 1.96],
  ])("t-factor for n = %d is %d", (n, t) => {
    expect(tFactor95(n)).toBe(t);
    const values = Array.from({ length: n }, (_, i) => 1 + (i % 2));
    const s = computeLambdaStats(values)!;
    expect(s.ci95).toBeCloseTo((t * s.std) / Math.sqrt(n), 12);
  });

  it("equal values: no position is an outlier", () => {
    expect(computeLambdaStats([0.3, 0.3, 0.3, 0.3])!.outlierIdx).toEqual([]);
  });

  it("an outlier is strictly beyond 2.5 deviations, reported by input position", () => {
    const values = [...Array.from({ length: 20 }, () => 1), 10, ...Array.from({ length: 5 }, () => 1)];
    const s = computeLambdaStats(values)!;
    expect(s.outlierIdx).toEqual([20]);
    // Two opposite values around a mean sit at exactly 0.707 deviations: none.
    expect(computeLambdaStats([0, 1])!.outlierIdx).toEqual([]);
  });
});

describe("buildLambdaHistogram", () => {
  it("fewer than 2 values → empty", () => {
    expect(buildLambdaHistogram([])).toEqual([]);
    expect(buildLambdaHistogram([0.3])).toEqual([]);
  });

  it("equal values: width 0.001, all in bin 0", () => {
    const bins = buildLambdaHistogram([1, 1, 1]);
    expect(bins).toHaveLength(8);
    expect(bins[0]).toEqual({ label: "1.0000", count: 3, pct: 1 });
    expect(bins[1]!.label).toBe("1.0010");
    expect(bins.slice(1).every((b) => b.count === 0 && b.pct === 0)).toBe(true);
  });

  it("the maximum lands in the last bin; pct against the fullest bin", () => {
    const bins = buildLambdaHistogram([0, 0.1, 0.1, 0.5, 0.8]);
    expect(bins.map((b) => b.count)).toEqual([1, 2, 0, 0, 0, 1, 0, 1]);
    expect(bins.map((b) => b.label)).toEqual(["0.0000", "0.1000", "0.2000", "0.3000", "0.4000", "0.5000", "0.6000", "0.7000"]);
    expect(bins.map((b) => b.pct)).toEqual([0.5, 1, 0, 0, 0, 0.5, 0, 0.5]);
  });

  it("honours another bin count", () => {
    expect(buildLambdaHistogram([1, 2, 3, 4], 2).map((b) => b.count)).toEqual([2, 2]);
  });
});

describe("gradeQuality", () => {
  it.each([
    [0.998, "q-good", "✅", "good"],
    [1, "q-good", "✅", "good"],
    [0.99799, "q-warn", "⚠️", "warn"],
    [0.99, "q-warn", "⚠️", "warn"],
    [0.98999, "q-bad", "❌", "bad"],
    [Number.NaN, "q-bad", "❌", "bad"],
  ])("R² %d → %s", (r2, cls, icon, label) => {
    expect(gradeQuality(r2, "good", "warn", "bad")).toEqual({ icon, label, cls });
  });

  it("null → none", () => {
    expect(gradeQuality(null, "g", "w", "b")).toBeNull();
  });
});

describe("summarizeWeek", () => {
  const now = Date.parse("2026-12-16T09:00:00.500Z");
  const iso = (ms: number) => new Date(ms).toISOString().slice(0, 19) + "Z";
  const m = (started_at: string, k: number | null) => ({ started_at, thermal_conductivity: k });

  it("no λ at all → count 0, nulls", () => {
    expect(summarizeWeek([m(iso(now), null), m(iso(now - 1000), null)], now)).toEqual({ count: 0, avg: null, cv: null });
    expect(summarizeWeek([], new Date(now))).toEqual({ count: 0, avg: null, cv: null });
  });

  it("counts the last seven days with a population deviation", () => {
    const s = summarizeWeek(
      [m(iso(now - 1000), 0.3), m(iso(now - 86_400_000), 0.5), m(iso(now - WEEK_MS - 1000), 9), m(iso(now), null)],
      now,
    );
    expect(s.count).toBe(2);
    expect(s.avg).toBeCloseTo(0.4, 15);
    expect(s.cv).toBeCloseTo(25, 12);
  });

  it("the cut-off second counts (\"Z\" sorts after \".\"), the second before does not", () => {
    expect(summarizeWeek([m(iso(now - WEEK_MS), 0.3)], now).count).toBe(1);
    expect(summarizeWeek([m(iso(now - WEEK_MS - 1000), 0.3)], now).count).toBe(0);
  });

  it("cv is null for a mean that is not positive", () => {
    expect(summarizeWeek([m(iso(now), -0.2), m(iso(now), 0.2)], now)).toEqual({ count: 2, avg: 0, cv: null });
  });
});
