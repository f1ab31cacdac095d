export interface TabButtonProps {
  icon: string;
  label: string;
  active: boolean;
  onClick: () => void;
  className?: string;
  title?: string;
}

export function TabButton({ icon, label, active, onClick, className, title }: TabButtonProps) {
  const classes = ["tab-btn", className, active ? "tab-active" : null].filter(Boolean).join(" ");
  return (
    <button type="button" className={classes} onClick={onClick} title={title} aria-pressed={active}>
      <span className="tab-icon">{icon}</span>
      <span className="tab-label">{label}</span>
    </button>
  );
}
