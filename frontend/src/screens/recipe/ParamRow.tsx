import { useId } from "react";

export interface ParamRowProps {
  label: string;
  unit: string;
  value: number | null;
  step?: number;
  min?: number;
  max?: number;
  onChange: (text: string) => void;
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
          // A number (not its text) keeps a half-typed "2." in the field; no number shows empty.
          value={value ?? ""}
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
