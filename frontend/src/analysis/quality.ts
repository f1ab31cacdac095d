export interface QualityGrade {
  icon: string;
  label: string;
  cls: "q-good" | "q-warn" | "q-bad";
}

export const R2_GOOD = 0.998;
export const R2_CAUTION = 0.99;

/** Grades a fit by its R²; NaN fails both thresholds and grades as bad. */
export function gradeQuality(
  r2: number | null | undefined,
  goodLabel: string,
  warnLabel: string,
  badLabel: string,
): QualityGrade | null {
  if (r2 === null || r2 === undefined) return null;
  if (r2 >= R2_GOOD) return { icon: "✅", label: goodLabel, cls: "q-good" };
  if (r2 >= R2_CAUTION) return { icon: "⚠️", label: warnLabel, cls: "q-warn" };
  return { icon: "❌", label: badLabel, cls: "q-bad" };
}
