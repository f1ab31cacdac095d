import { useLanguage } from "../../i18n/language";
import { isFailureText } from "../../lib/failure-text";
import type { AlgorithmSource } from "./useAlgorithmSource";

/** The save button with the offline note and the last save's outcome; both editors show it. */
export function SourceSaveBar({ source, online }: { source: AlgorithmSource; online: boolean }) {
  const { t } = useLanguage();
  const a = t.algorithm;
  return (
    <div className="source-save-bar">
      <button type="button" className="btn-algo" onClick={source.save} disabled={source.saving}>
        {source.saving ? a.saving : a.btnSaveReload}
      </button>
      {!online && <span className="source-offline-note">{a.sidecarOfflineNote}</span>}
      {source.saveMessage !== null && <span className={isFailureText(source.saveMessage) ? "source-save-msg msg-error" : "source-save-msg"}>{source.saveMessage}</span>}
    </div>
  );
}
