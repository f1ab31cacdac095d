// Stand-in until the shared version lands; replaced by it on merge.
export const DASH = "—";

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

export function finiteOrNull(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

export function textOrNull(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}
