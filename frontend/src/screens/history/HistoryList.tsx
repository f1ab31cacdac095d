import type { MouseEvent } from "react";
import { gradeQuality } from "../../analysis/quality";
import type { MeasurementSummary } from "../../analysis/week";
import type { TextTable } from "../../i18n/translations";
import { finiteOrNull, formatFixed } from "../../lib/guards";
import { formatStoredTimestamp } from "./history-data";

export interface HistoryListProps {
  t: TextTable;
  rows: readonly MeasurementSummary[];
  selectedId: string | null;
  onSelect: (row: MeasurementSummary) => void;
  onDelete: (row: MeasurementSummary) => void;
}

export function HistoryList({ t, rows, selectedId, onSelect, onDelete }: HistoryListProps) {
  if (rows.length === 0) return <div className="history-empty">{t.history.noData}</div>;
  return (
    <div className="history-items">
      {rows.map((row) => (
        <HistoryRow key={row.id} t={t} row={row} selected={row.id === selectedId} onSelect={onSelect} onDelete={onDelete} />
      ))}
    </div>
  );
}

interface HistoryRowProps {
  t: TextTable;
  row: MeasurementSummary;
  selected: boolean;
  onSelect: (row: MeasurementSummary) => void;
  onDelete: (row: MeasurementSummary) => void;
}

function HistoryRow({ t, row, selected, onSelect, onDelete }: HistoryRowProps) {
  const grade = gradeQuality(finiteOrNull(row.r_squared), t.history.qualityGood, t.history.qualityWarn, t.history.qualityBad);
  const deleteRow = (e: MouseEvent) => {
    // The delete button sits inside the row: its click must not also select the row.
    e.stopPropagation();
    onDelete(row);
  };
  return (
    <div className={selected ? "history-item selected" : "history-item"} data-id={row.id} onClick={() => onSelect(row)}>
      {grade && <span className={`history-quality-bar ${grade.cls}`} />}
      <div className="history-item-date">{formatStoredTimestamp(row.started_at)}</div>
      <div className="history-item-k">
        {row.thermal_conductivity === null ? (
          <span className="k-none">{t.history.noAnalysis}</span>
        ) : (
          <span className="k-value">{formatFixed(row.thermal_conductivity, 4)} W/m·K</span>
        )}
        {grade && <span className={`quality-badge ${grade.cls}`}>{grade.icon}</span>}
      </div>
      <div className="history-item-meta">
        {row.frame_count} 프레임{row.r_squared !== null && ` · R²=${formatFixed(row.r_squared, 4)}`}
      </div>
      <button type="button" className="history-delete" title="삭제" onClick={deleteRow}>
        ✕
      </button>
    </div>
  );
}
