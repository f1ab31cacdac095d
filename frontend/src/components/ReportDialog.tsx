import type { MouseEvent } from "react";

export interface ReportDialogProps {
  title: string;
  closeLabel: string;
  generatingLabel: string;
  busy: boolean;
  text: string | null;
  onClose: () => void;
}

export function ReportDialog({ title, closeLabel, generatingLabel, busy, text, onClose }: ReportDialogProps) {
  // Only a click on the dimmed backdrop itself closes; clicks inside the dialog do not.
  const onOverlay = (e: MouseEvent) => {
    if (e.target === e.currentTarget) onClose();
  };
  return (
    <div className="report-modal-overlay" onClick={onOverlay} role="presentation">
      <div className="report-modal" role="dialog" aria-label={title}>
        <div className="report-modal-header">
          <span>{title}</span>
          <button type="button" className="source-modal-close" onClick={onClose}>
            {closeLabel}
          </button>
        </div>
        <div className="report-modal-body">
          {busy ? (
            <div className="report-loading">
              <span className="spinner">⟳</span> {generatingLabel}
            </div>
          ) : (
            <pre className="report-text">{text ?? ""}</pre>
          )}
        </div>
      </div>
    </div>
  );
}
