import { describe, expect, it } from "vitest";
import { demoFrames, e1, frame, lineSourceFrames } from "./fixtures";
import { analyzeThw, roundTo } from "./thw";

describe("analyzeThw against the exact line-source solution", () => {
  it.each([
    [0.01, 4.0379296],
    [0.5, 0.5597736],
    [1, 0.2193839],
    [2, 0.0489005],
    [5, 0.001148296],
  ])("the exponential integral of the fixture: E1(%d) = %d", (u, want) => {
    expect(e1(u) / want).toBeCloseTo(1, 6);
  });

  it.each([
    ["water", 0.6065, 1.455e-7],
    ["toluene", 0.131, 0.89e-7],
    ["glycerol", 0.285, 0.935e-7],
  ])("%s: λ within 0.5 %% of the true value", (_name, k, alpha) => {
    for (const round of [false, true]) {
      const r = analyzeThw(lineSourceFrames(k, alpha, { round }));
      expect(Math.abs(r.k / k - 1)).toBeLessThan(0.005);
      expect(r.r2).toBeGreaterThan(0.999);
      expect(r.uncertainty).toBeGreaterThanOrEqual(0);
      expect(r.uncertainty).toBeLessThan(0.005 * k);
      expect(r.frameCount).toBe(500);
    }
  });
});

describe("analyzeThw on the demonstration instrument's frames", () => {
  it.each([
    ["epoxy composite", 0.342, 1020, 0.02],
    ["aerogel", 0.045, 520, 0.02],
  ])("%s: λ close to k_true", (_name, kTrue, current, tolerance) => {
    const r = analyzeThw(demoFrames(kTrue, current));
    expect(Math.abs(r.k / kTrue - 1)).toBeLessThan(tolerance);
    expect(r.r2).toBeGreaterThan(0.998);
  });

  it("aluminium composite: the model's drift dominates the small rise, so λ comes out biased", () => {
    // 0.004 °C/s of drift against a rise of only 0.33 °C per unit of ln t pulls the slope up.
    const r = analyzeThw(demoFrames(12.5, 1020));
    expect(r.k).toBeGreaterThan(12);
    expect(r.k).toBeLessThan(12.5);
  });
});

describe("analyzeThw by hand-checked cases", () => {
  // ΔT = 2·ln t + 1 exactly for t > 0.01; current 1000 mA, R 50: λ = 50 / (4π·2).
  const exact = (count: number, firstMs = 0) =>
    Array.from({ length: count }, (_, i) => {
      const ms = firstMs + i * 100;
      const t = ms / 1000;
      return frame(i, ms, i === 0 ? 25 : 25 + 2 * Math.log(t) + 1, 1000);
    });

  it("recovers slope and λ of a perfect line, with the 80-point fit line spanning the fit x", () => {
    const frames = exact(20);
    const r = analyzeThw(frames);
    expect(r.slope).toBeCloseTo(2, 10);
    expect(r.k).toBe(roundTo(50 / (4 * Math.PI * 2), 4));
    expect(r.k).toBe(1.9894);
    expect(r.uncertainty).toBe(0);
    expect(r.r2).toBe(1);
    expect(r.lnT).toHaveLength(19);
    expect(r.dT[0]).toBeCloseTo(2 * Math.log(0.1) + 1, 12);
    expect(r.fitLine).toHaveLength(80);
    expect(r.fitLine[0]!.x).toBeCloseTo(Math.log(0.1), 12);
    expect(r.fitLine[79]!.x).toBeCloseTo(Math.log(1.9), 12);
    expect(r.fitLine[79]!.y).toBeCloseTo(2 * Math.log(1.9) + 1, 10);
    expect(r.timeSeries).toHaveLength(20);
    expect(r.timeSeries[0]).toEqual({ x: 0, y: 25 });
    expect(r.timeSeries[19]).toEqual({ x: 1.9, y: frames[19]!.temperature_c });
    // Read once, kept; unaffected by later changes of the caller's list; serialised like the rest.
    expect(r.timeSeries).toBe(r.timeSeries);
    frames.length = 0;
    expect(r.timeSeries).toHaveLength(20);
    expect(Object.keys(JSON.parse(JSON.stringify(r)))).toEqual(["k", "uncertainty", "r2", "slope", "frameCount", "lnT", "dT", "fitLine", "timeSeries"]);
  });

  it("takes the first frame's temperature as the reference, fitted or not, and the mean current", () => {
    const frames = exact(12, 200).map((f, i) => ({ ...f, temperature_c: 30 + 2 * Math.log(f.timestamp_ms / 1000), current_ma: i % 2 ? 900 : 1100 }));
    const r = analyzeThw(frames);
    expect(r.lnT).toHaveLength(12);
    expect(r.dT[0]).toBe(0);
    expect(r.k).toBe(roundTo(50 / (4 * Math.PI * 2), 4));
  });

  // An infinite temperature in a stored frame reaches the page as null; NaN and the infinities
  // themselves are handled the same. A missing temperature is no fit point and no reference: the
  // fit is that of the frames that have one (ΔT never −T₀ from a temperature read as 0).
  it.each([null, NaN, Infinity, -Infinity])("a temperature of %s is left out of the reference and the fit", (bad) => {
    const missing = bad as unknown as number;
    const frames = exact(20);
    const holed = frames.map((f, i) => (i === 0 || i === 7 || i === 13 ? { ...f, temperature_c: missing } : f));
    const r = analyzeThw(holed);
    // The reference is the first temperature there is: frame 1's, so ΔT starts at 0 there.
    const kept = frames.filter((_f, i) => i !== 0 && i !== 7 && i !== 13);
    const want = analyzeThw(kept);
    expect(r.frameCount).toBe(20);
    expect(r.lnT).toEqual(want.lnT);
    expect(r.dT).toEqual(want.dT);
    expect(r.dT[0]).toBe(0);
    expect(r.dT.every((y) => Number.isFinite(y) && y >= 0)).toBe(true);
    expect([r.k, r.uncertainty, r.r2, r.slope]).toEqual([want.k, want.uncertainty, want.r2, want.slope]);
    expect(r.fitLine).toEqual(want.fitLine);
    expect(r.slope).toBeCloseTo(2, 10);
    // Too few temperatures left for a fit: the zero result, counting every frame given.
    const mostlyMissing = frames.map((f, i) => (i > 4 ? { ...f, temperature_c: missing } : f));
    expect(analyzeThw(mostlyMissing)).toMatchObject({ k: 0, r2: 0, slope: 0, frameCount: 20, lnT: [], dT: [] });
  });

  it("falling temperature: negative slope, positive λ", () => {
    const frames = exact(20).map((f) => ({ ...f, temperature_c: 50 - f.temperature_c }));
    const r = analyzeThw(frames);
    expect(r.slope).toBeCloseTo(-2, 10);
    expect(r.k).toBe(1.9894);
  });

  it("counts only frames later than 10 ms as fit points", () => {
    const stamps = [0, 1, 2, 3, 4, 5, 10, 11, 20, 30, 40, 50];
    const frames = stamps.map((ms, i) => frame(i, ms, 25 + ms / 10));
    expect(analyzeThw(frames).lnT).toEqual([11, 20, 30, 40, 50].map((ms) => Math.log(ms / 1000)));
  });

  it.each([
    ["9 frames", Array.from({ length: 9 }, (_, i) => frame(i, i * 100, 25 + i)), 9],
    ["10 frames, only 4 later than 10 ms", [0, 1, 2, 3, 4, 5, 10, 20, 30, 40].map((ms, i) => frame(i, ms, 25 + i)).slice(0, 10), 10],
    ["no frames", [], 0],
    ["all time stamps equal", Array.from({ length: 20 }, (_, i) => frame(i, 500, 25 + i)), 20],
    ["a flat curve", Array.from({ length: 20 }, (_, i) => frame(i, i * 10, 25)), 20],
  ])("%s → the zero result", (_name, frames, count) => {
    const r = analyzeThw(frames);
    expect(r).toEqual({ k: 0, uncertainty: 0, r2: 0, slope: 0, frameCount: count, lnT: [], dT: [], fitLine: [], timeSeries: [] });
  });

  it("uses the given wire resistance", () => {
    const frames = exact(20);
    expect(analyzeThw(frames, 100).k).toBe(roundTo(100 / (4 * Math.PI * 2), 4));
  });

  it.each([
    [1.23455, 4, 1.2346],
    [-1.23455, 4, -1.2345],
    [0.999995, 5, 1],
    [0.123449, 4, 0.1234],
  ])("roundTo(%d, %d) = %d (halves up)", (v, d, want) => {
    expect(roundTo(v, d)).toBe(want);
  });
});
