export function ResultRow({ label, value, unit, highlight }: { label: string; value: string | number; unit?: string; highlight?: boolean }) {
  return (
    <div className={highlight ? "result-row highlight" : "result-row"}>
      <span className="result-row-label">{label}</span>
      <span className="result-row-value">
        {value}
        {unit ? ` ${unit}` : ""}
      </span>
    </div>
  );
}
