// analyzeThw on 100,000 frames (goal: 20 ms or less), against a baseline of one bare pass over
// the same frames measured in the same run.
import { bench, describe } from "vitest";
import { demoFrames } from "../../frontend/src/analysis/fixtures";
import { analyzeThw } from "../../frontend/src/analysis/thw";

const frames = demoFrames(0.342, 1020, 1030).slice(0, 100_000);
if (frames.length !== 100_000) throw new Error(`expected 100,000 frames, made ${frames.length}`);
let sink = 0;

describe("analyzeThw, 100,000 frames", () => {
  bench("baseline: one pass taking ln t and the temperature of every frame", () => {
    let s = 0;
    for (const f of frames) s += Math.log(f.timestamp_ms / 1000 + 1) + f.temperature_c;
    sink += s;
  });
  bench("analyzeThw", () => {
    sink += analyzeThw(frames).k;
  });
  bench("analyzeThw, then its time series read", () => {
    sink += analyzeThw(frames).timeSeries.length;
  });
});

export { sink };
