// Base64 of file bytes without freezing the page: the bytes are encoded a slice at a time, and the
// page gets the event loop back between slices. Each slice goes through String.fromCharCode in
// small pieces, so no call receives more arguments than the engine's stack allows.

/** Bytes per slice: a multiple of 3, so slices join without padding in between. */
const SLICE_BYTES = 3 * 64 * 1024;
/** Bytes per String.fromCharCode call. */
const PIECE_BYTES = 8 * 1024;

function encodeSlice(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += PIECE_BYTES) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + PIECE_BYTES) as unknown as number[]);
  }
  return btoa(binary);
}

// A message through a channel comes back sooner than a timer (timers nested this deep are
// clamped to 4 ms), and still lets input, painting and other tasks run in between.
function yieldToPage(): Promise<void> {
  if (typeof MessageChannel === "undefined") return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** The standard Base64 text (with padding) of the bytes. */
export async function encodeBase64(bytes: Uint8Array): Promise<string> {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += SLICE_BYTES) {
    if (start > 0) await yieldToPage();
    parts.push(encodeSlice(bytes.subarray(start, start + SLICE_BYTES)));
  }
  return parts.join("");
}
