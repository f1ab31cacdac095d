import { useMemo, type RefObject } from "react";
import { gradeQuality, type QualityGrade } from "../../analysis/quality";
import { analyzeThw, DEFAULT_WIRE_RESISTANCE, type ChartPoint, type Frame } from "../../analysis/thw";
import type { MeasurementSummary } from "../../analysis/week";
import { LineChart } from "../../charts/LineChart";
import type { TextTable } from "../../i18n/translations";
import { formatFixed } from "../../lib/guards";
import { formatStoredTimestamp, type StoredResult } from "./history-data";

const CHART_COLOR = "#4FC3F7";
const CHART_HEIGHT = 180;
const MIN_REGRESSION_FRAMES = 10;

export interface HistoryDetailProps {
  t: TextTable;
  measurement: MeasurementSummary;
  /** Null while the selected measurement's stored data is on its way. */
  frames: readonly Frame[] | null;
  result: StoredResult | null;
  exporting: boolean;
  exportMessage: string | null;
  chartCanvas: RefObject<HTMLCanvasElement | null>;
  onExportCsv: () => void;
  onExportPng: () => void;
  onReport: () => void;
}

export function HistoryDetail(props: HistoryDetailProps) {
  const { t, measurement, frames, result, exporting, exportMessage, chartCanvas } = props;
  const temperature = useMemo<ChartPoint[]>(
    () => (frames ?? []).map((f) => ({ x: f.timestamp_ms / 1000, y: f.temperature_c })),
    [frames],
  );
  // The regression only feeds its chart; the figures shown are the stored ones.
  const regression = useMemo(() => {
    if (!frames || frames.length < MIN_REGRESSION_FRAMES) return null;
    const fit = analyzeThw(frames, DEFAULT_WIRE_RESISTANCE);
    return { points: fit.lnT.map((x, i) => ({ x, y: fit.dT[i]! })), fitLine: fit.fitLine };
  }, [frames]);

  return (
    <div className="history-detail-body" data-id={measurement.id}>
      <div className="detail-header">
        <div>
          <div className="detail-date">{formatStoredTimestamp(measurement.started_at)}</div>
          {measurement.stopped_at && <div className="detail-meta">종료: {formatStoredTimestamp(measurement.stopped_at)}</div>}
        </div>
        <div className="detail-actions">
          <button type="button" className="btn-export btn-csv" disabled={exporting} onClick={props.onExportCsv}>
            {exporting ? t.history.exporting : t.history.csvExport}
          </button>
          <button type="button" className="btn-export btn-png" onClick={props.onExportPng}>
            {t.history.pngExport}
          </button>
          {result && (
            <button type="button" className="btn-export btn-ai-report" onClick={props.onReport}>
              {t.history.aiReport}
            </button>
          )}
        </div>
      </div>
      {exportMessage !== null && <div className="export-msg">{exportMessage}</div>}
      {result && <ResultBlock t={t} result={result} frameCount={measurement.frame_count} />}
      {temperature.length > 0 && (
        <div className="chart-section detail-chart">
          <div className="chart-title">온도 시계열 T(t)</div>
          <LineChart
            data={temperature}
            xLabel="시간 (s)"
            yLabel="온도 (°C)"
            color={CHART_COLOR}
            height={CHART_HEIGHT}
            canvasRef={chartCanvas}
          />
        </div>
      )}
      {regression && (
        <div className="chart-section detail-chart">
          <div className="chart-title">ΔT vs ln(t) — 회귀 분석</div>
          <LineChart
            data={regression.points}
            xLabel="ln(t)"
            yLabel="ΔT (°C)"
            color={CHART_COLOR}
            fitLine={regression.fitLine}
            height={CHART_HEIGHT}
          />
        </div>
      )}
    </div>
  );
}

function bannerText(t: TextTable, grade: QualityGrade): string {
  if (grade.cls === "q-good") return t.history.qualityBannerGood;
  if (grade.cls === "q-warn") return t.history.qualityBannerWarn;
  return t.history.qualityBannerBad;
}

function ResultBlock({ t, result, frameCount }: { t: TextTable; result: StoredResult; frameCount: number }) {
  const figures = result.figures;
  const grade = gradeQuality(figures.r_squared, t.history.qualityGood, t.history.qualityWarn, t.history.qualityBad);
  return (
    <div className="detail-result">
      {grade && (
        <div className={`quality-banner ${grade.cls}`}>
          <span>{`${grade.icon} ${t.history.qualityLabel}: `}</span>
          <strong>{grade.label}</strong>
          <span>{bannerText(t, grade)}</span>
        </div>
      )}
      <div className="detail-k">
        <span className="detail-k-label">{t.history.thermal}</span>
        <span className="detail-k-value">{formatFixed(figures.thermal_conductivity, 4)}</span>
        <span className="detail-k-unit"> W/m·K</span>
        <span className="detail-k-unc">± {formatFixed(figures.uncertainty, 4)}</span>
      </div>
      <div className="detail-stats">
        <DetailStat label="R²" value={formatFixed(figures.r_squared, 5)} />
        <DetailStat label="기울기" value={`${formatFixed(figures.slope, 6)} °C`} />
        <DetailStat label="프레임" value={`${frameCount} 개`} />
      </div>
    </div>
  );
}

function DetailStat({ label, value }: { label: string; value: string }) {
  return (
    <div className="detail-stat">
      <span className="detail-stat-label">{label}</span>
      <span className="detail-stat-value">{value}</span>
    </div>
  );
}
