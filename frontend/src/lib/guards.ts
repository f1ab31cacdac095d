// Data from outside the page (stored result texts, sidecar replies, imported files) is used only
// in the shape a screen expects; anything else counts as missing instead of throwing mid-render.

export const DASH = "—";

/** A plain `{…}` object: not null, not an array, not a class instance such as a Date. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** The value when it is a finite number, else null. */
export function finiteOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

/** The value when it is a string, else null. */
export function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** The array when every item passes the check, else null. */
export function arrayOf<T>(value: unknown, isItem: (item: unknown) => item is T): T[] | null {
  if (!Array.isArray(value)) return null;
  return value.every((item) => isItem(item)) ? (value as T[]) : null;
}

/** The plain object a JSON text holds; null for anything else, malformed text included. */
export function parseJsonObject(text: unknown): Record<string, unknown> | null {
  if (typeof text !== "string") return null;
  try {
    const value: unknown = JSON.parse(text);
    return isPlainObject(value) ? value : null;
  } catch {
    return null;
  }
}

// From here on a fixed-point text is no longer written with the decimals asked for (it turns into
// the shortest exponent form, up to 17 digits long).
const FIXED_LIMIT = 1e21;

/**
 * A number with `digits` decimals, or "—" when it is not a finite number. A huge one (a stored
 * figure need not be plausible) keeps the same number of decimals in exponent form.
 */
export function formatFixed(value: unknown, digits: number): string {
  const n = finiteOrNull(value);
  if (n === null) return DASH;
  return Math.abs(n) < FIXED_LIMIT ? n.toFixed(digits) : n.toExponential(digits);
}
