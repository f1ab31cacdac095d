import { describe, expect, it } from "vitest";
import { encodeBase64 } from "./base64";

const standard = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

function pseudoRandomBytes(length: number): Uint8Array {
  const out = new Uint8Array(length);
  let x = 0x12345678;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

describe("encodeBase64", () => {
  it.each([
    ["no bytes", new Uint8Array(0)],
    ["one byte (two padding characters)", new Uint8Array([0xff])],
    ["two bytes (one padding character)", new Uint8Array([0, 0x80])],
    ["every byte value", Uint8Array.from({ length: 256 }, (_, i) => i)],
    // Crosses slice boundaries at an odd offset, and is far more than one call's argument limit.
    ["3 MiB + 1 byte", pseudoRandomBytes(3 * 1024 * 1024 + 1)],
  ])("%s equals the standard encoding", async (_name, bytes) => {
    expect(await encodeBase64(bytes)).toBe(standard(bytes));
  });

  it("lets other tasks run while it encodes a large file", async () => {
    let ticks = 0;
    const timer = setInterval(() => ticks++, 0);
    try {
      await encodeBase64(pseudoRandomBytes(8 * 1024 * 1024));
    } finally {
      clearInterval(timer);
    }
    expect(ticks).toBeGreaterThan(0);
  });
});
