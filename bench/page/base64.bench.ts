// Base64 of a 10 MiB attachment (goal: the page never waits more than 50 ms for its turn while
// it runs), against the engine's own one-shot encoding of the same bytes in the same run. The
// longest stretch without a turn for the page is measured by a probe that asks for a turn again
// each time it gets one, and is printed once before the timed runs.
import { bench, describe } from "vitest";
import { encodeBase64 } from "../../frontend/src/lib/base64";

const bytes = new Uint8Array(10 * 1024 * 1024);
for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
let sink = 0;

async function longestStretchMs(): Promise<number> {
  let longest = 0;
  let last = performance.now();
  let running = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) channel.port2.postMessage(null);
  };
  channel.port2.postMessage(null);
  await encodeBase64(bytes);
  const now = performance.now();
  longest = Math.max(longest, now - last);
  running = false;
  channel.port1.close();
  return longest;
}

const started = performance.now();
const stretch = await longestStretchMs();
console.log(
  `base64 of 10 MiB: ${(performance.now() - started).toFixed(1)} ms in all, longest stretch without a turn for the page ${stretch.toFixed(1)} ms (goal ≤ 50 ms)`,
);

describe("Base64 of 10 MiB", () => {
  bench("baseline: Buffer's one-shot encoding", () => {
    sink += Buffer.from(bytes.buffer).toString("base64").length;
  });
  bench("encodeBase64, in slices with turns for the page", async () => {
    sink += (await encodeBase64(bytes)).length;
  });
});

export { sink };
