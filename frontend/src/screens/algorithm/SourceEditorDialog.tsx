import type { MouseEvent } from "react";
import { useLanguage } from "../../i18n/language";
import { SourceSaveBar } from "./SourceSaveBar";
import { SourceEditor } from "./SourceEditor";
import type { AlgorithmSource } from "./useAlgorithmSource";

export interface SourceEditorDialogProps {
  source: AlgorithmSource;
  online: boolean;
  onClose: () => void;
}

/**
 * The large editor over the whole window, on the same text as the inline one. It always offers
 * the editor and its save bar, also after a failed read: the inline view shows that read's error,
 * and a save from here gets the back end's own word on the file.
 */
export function SourceEditorDialog({ source, online, onClose }: SourceEditorDialogProps) {
  const { t } = useLanguage();
  const a = t.algorithm;
  const onOverlay = (e: MouseEvent) => {
    if (e.target === e.currentTarget) onClose();
  };
  return (
    <div className="source-modal-overlay" onClick={onOverlay} role="presentation">
      <div className="source-modal" role="dialog" aria-label="thermal_calc.py">
        <div className="source-modal-header">
          <span className="source-modal-title">📄 thermal_calc.py</span>
          <button type="button" className="btn-sm" onClick={() => void source.load()} disabled={source.loading}>
            {a.btnRefresh}
          </button>
          <button type="button" className="source-modal-close" onClick={onClose}>
            ✕ {a.btnClose}
          </button>
        </div>
        <SourceEditor source={source} className="source-editor-modal" />
        <div className="source-modal-footer">
          <SourceSaveBar source={source} online={online} />
          <button type="button" className="source-modal-close source-modal-footer-close" onClick={onClose}>
            {a.btnClose}
          </button>
        </div>
      </div>
    </div>
  );
}
