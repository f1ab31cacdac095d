// What the history screen makes of the stored rows and texts: time stamps shown as stored, the
// stored analysis result read defensively (it is a text column written by whatever saved it), and
// the λ values the statistics are taken over.
import type { MeasurementSummary } from "../../analysis/week";
import { finiteOrNull, parseJsonObject } from "../../lib/guards";

/**
 * A stored time stamp as shown: "T" becomes a blank, "Z" goes, seconds are the last part kept.
 * No time-zone conversion: both stored forms (ISO with "Z", and SQLite's "YYYY-MM-DD HH:MM:SS")
 * are UTC and show as such.
 */
export function formatStoredTimestamp(text: string | null | undefined): string {
  if (typeof text !== "string") return "";
  return text.replace("T", " ").replace("Z", "").slice(0, 19);
}

/** The stored result's figures, each null when the stored value is not a finite number. */
export interface StoredFigures {
  thermal_conductivity: number | null;
  uncertainty: number | null;
  r_squared: number | null;
  slope: number | null;
}

export interface StoredResult {
  /** The object exactly as parsed: the report request sends it with its keys as stored. */
  raw: Record<string, unknown>;
  figures: StoredFigures;
}

/**
 * The reply of `get_measurement_result`: only a JSON text holding a plain object is a stored
 * result. A number, an array, a text, malformed JSON, an empty text or null is none.
 */
export function readStoredResult(reply: unknown): StoredResult | null {
  if (typeof reply !== "string" || reply === "") return null;
  const raw = parseJsonObject(reply);
  if (!raw) return null;
  return {
    raw,
    figures: {
      thermal_conductivity: finiteOrNull(raw.thermal_conductivity),
      uncertainty: finiteOrNull(raw.uncertainty),
      r_squared: finiteOrNull(raw.r_squared),
      slope: finiteOrNull(raw.slope),
    },
  };
}

/** The λ of every listed measurement that has one, in list order. */
export function lambdaValues(rows: readonly MeasurementSummary[]): number[] {
  const values: number[] = [];
  for (const row of rows) {
    const k = finiteOrNull(row.thermal_conductivity);
    if (k !== null) values.push(k);
  }
  return values;
}

/** The download name of a measurement's chart image: its whole id, so no two share a name. */
export function chartImageName(measurementId: string): string {
  return `kalvex_${measurementId}.png`;
}
