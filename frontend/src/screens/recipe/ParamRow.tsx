import { useId } from "react";

export interface ParamRowProps {
  label: string;
  unit: string;
  /** The value the params hold for the row, as stored: not always a number. */
  value: unknown;
  step?: number;
  min?: number;
  max?: number;
  onChange: (text: string) => void;
}

/**
 * What the number field is given for a held value. A number (not its text) keeps a half-typed "2."
 * in the field. A stored text is given as it stands, so a number written as text ("520") shows as
 * that number and any other text shows empty, as the field itself would take it; every other
 * value (null, a boolean, an object) shows empty.
 */
function fieldValue(value: unknown): number | string {
  if (typeof value === "number") return Number.isFinite(value) ? value : "";
  return typeof value === "string" ? value : "";
}

/** One measurement parameter: its label at the left, the number field and its unit at the right. */
export function ParamRow({ label, unit, value, step, min, max, onChange }: ParamRowProps) {
  const id = useId();
  return (
    <div className="param-row">
      <label className="param-label" htmlFor={id}>
        {label}
      </label>
      <span className="param-field">
        <input
          id={id}
          type="number"
          className="setting-input mono"
          value={fieldValue(value)}
          step={step}
          min={min}
          max={max}
          onChange={(e) => onChange(e.target.value)}
        />
        <span className="param-unit">{unit}</span>
      </span>
    </div>
  );
}
