// Frames for tests and benchmarks: the exact line-source solution and the demonstration
// instrument's frame model.
import type { Frame } from "./thw";

const EULER_GAMMA = 0.5772156649015329;

/** Exponential integral E1(u) = −Ei(−u): power series below 1, continued fraction above. */
export function e1(u: number): number {
  if (u <= 1) {
    let sum = 0;
    let term = 1;
    for (let k = 1; k < 60; k++) {
      term *= -u / k;
      sum += term / k;
    }
    return -EULER_GAMMA - Math.log(u) - sum;
  }
  // Lentz's evaluation of the continued fraction.
  let b = u + 1;
  let c = 1e300;
  let d = 1 / b;
  let h = d;
  for (let i = 1; i < 200; i++) {
    const an = -i * i;
    b += 2;
    d = 1 / (an * d + b);
    c = b + an / c;
    const del = c * d;
    h *= del;
    if (Math.abs(del - 1) < 1e-15) break;
  }
  return h * Math.exp(-u);
}

export function frame(seq: number, ms: number, temp: number, current = 1020): Frame {
  return { seq, timestamp_ms: ms, temperature_c: temp, current_ma: current, voltage_mv: 3.235 * current };
}

/** Frames of an ideal line source in an infinite medium, every 10 ms for the given seconds. */
export function lineSourceFrames(k: number, alpha: number, opts: { radius?: number; seconds?: number; round?: boolean } = {}) {
  const radius = opts.radius ?? 12.5e-6;
  const currentMa = 1020;
  const q = (currentMa / 1000) ** 2 * 50;
  const frames: Frame[] = [];
  const count = Math.round((opts.seconds ?? 5) * 100);
  for (let seq = 0; seq < count; seq++) {
    const ms = seq * 10;
    const t = ms / 1000;
    const rise = t === 0 ? 0 : (q / (4 * Math.PI * k)) * e1((radius * radius) / (4 * alpha * t));
    const temp = 25 + rise;
    frames.push(frame(seq, ms, opts.round ? Math.round(temp * 1000) / 1000 : temp));
  }
  return frames;
}

/** The demonstration instrument's frame model, with the real spacing of a little over 10 ms. */
export function demoFrames(kTrue: number, currentMa: number, seconds = 5): Frame[] {
  const q = (currentMa / 1000) ** 2 * 50;
  const frames: Frame[] = [];
  for (let seq = 0; ; seq++) {
    const t = seq * 0.0103;
    if (t > seconds) break;
    let temp = 25;
    if (t >= 0.005) {
      const a = 0.1 * seq + 17.3 * t;
      const raw = q / (kTrue * 12.566370614359172) * Math.log(t) + 25 + (0.01 * Math.cos(3.7 * a) + 0.025 * Math.sin(a)) + 0.004 * t;
      temp = Math.round(raw * 1000) / 1000;
    }
    frames.push({
      seq,
      timestamp_ms: Math.trunc(t * 1000),
      temperature_c: temp,
      current_ma: currentMa + 0.3 * Math.sin(0.05 * seq),
      voltage_mv: 3.235 * currentMa + 0.1 * Math.cos(0.07 * seq),
    });
  }
  return frames;
}
