import { useMemo } from "react";
import { buildLambdaHistogram, computeLambdaStats } from "../../analysis/stats";
import type { TextTable } from "../../i18n/translations";
import { DASH, formatFixed } from "../../lib/guards";

const HISTOGRAM_BINS = 8;

function cvColor(cv: number): string {
  if (cv < 3) return "var(--green)";
  if (cv < 5) return "var(--yellow)";
  return "var(--accent2)";
}

// A figure that overflowed (a huge stored λ makes the squared deviations infinite) is no
// reading: it shows as the dash alone, without its sign or unit.
function figure(value: number, digits: number, before = "", after = ""): string {
  return Number.isFinite(value) ? `${before}${formatFixed(value, digits)}${after}` : DASH;
}

export function HistoryStats({ t, values }: { t: TextTable; values: readonly number[] }) {
  const stats = useMemo(() => computeLambdaStats(values), [values]);
  const bins = useMemo(() => buildLambdaHistogram(values, HISTOGRAM_BINS), [values]);
  if (!stats) {
    return (
      <div className="history-stats-panel">
        <div className="history-empty">{t.history.noAnalyzed}</div>
      </div>
    );
  }
  const outliers = stats.outlierIdx.length;
  return (
    <div className="history-stats-panel">
      <div className="stats-summary-list">
        <StatsRow label={t.history.statsCount} value={String(stats.n)} />
        <StatsRow label={t.history.statsMean} value={figure(stats.mean, 4, "", " W/m·K")} />
        <StatsRow label={t.history.statsStd} value={figure(stats.std, 4)} />
        <StatsRow
          label={t.history.statsCV}
          value={figure(stats.cv, 2, "", "%")}
          color={Number.isFinite(stats.cv) ? cvColor(stats.cv) : undefined}
        />
        <StatsRow label={t.history.statsCI} value={figure(stats.ci95, 4, "±")} />
        <StatsRow label={t.history.statsMin} value={figure(stats.min, 4)} />
        <StatsRow label={t.history.statsMax} value={figure(stats.max, 4)} />
        {outliers > 0 && <StatsRow label={t.history.statsOutlier} value={`${outliers}건`} color="var(--accent2)" labelColor="var(--accent2)" />}
      </div>
      <div className="stats-histogram">
        <div className="histogram-title">{t.history.histTitle}</div>
        {bins.map((bin, i) => (
          <div className="histogram-row" key={i}>
            <span className="histogram-label">{bin.label}</span>
            <span className="histogram-track">
              <span className="histogram-fill" style={{ width: `${bin.pct * 100}%` }} />
            </span>
            <span className="histogram-count">{bin.count}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

function StatsRow({ label, value, color, labelColor }: { label: string; value: string; color?: string; labelColor?: string }) {
  return (
    <div className="stats-row">
      <span className="stats-label" style={labelColor ? { color: labelColor } : undefined}>
        {label}
      </span>
      <span className="stats-value" style={color ? { color } : undefined}>
        {value}
      </span>
    </div>
  );
}
