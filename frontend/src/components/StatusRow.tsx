export interface StatusRowProps {
  label: string;
  ok: boolean;
  onLabel: string;
  offLabel: string;
}

/** One line of a status card: a dot, the label, and the value for its state. */
export function StatusRow({ label, ok, onLabel, offLabel }: StatusRowProps) {
  return (
    <div className="status-row">
      <span className={ok ? "status-dot online" : "status-dot offline"} />
      <span className="status-row-label">{label}</span>
      <span className={ok ? "status-row-value ok" : "status-row-value off"}>{ok ? onLabel : offLabel}</span>
    </div>
  );
}
