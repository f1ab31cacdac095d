import { useEffect, useState } from "react";
import { gradeQuality } from "../../analysis/quality";
import { summarizeWeek, type MeasurementSummary, type WeekSummary } from "../../analysis/week";
import { invokeCommand } from "../../bridge/bridge";
import { StatusRow } from "../../components/StatusRow";
import { useLanguage } from "../../i18n/language";
import { fillCount } from "../../i18n/translations";
import { finiteOrNull, formatFixed, isPlainObject } from "../../lib/guards";
import { useRequestGuard } from "../../lib/request-guard";
import type { NavigationId } from "../../navigation";
import { DEFAULT_SIDECAR_PORT, isSidecarRunning, parseSidecarPort } from "../../sidecar/sidecar";
import { formatShortDateTime } from "./format";
import "./home.css";

export interface HomePageProps {
  onNavigate: (id: NavigationId) => void;
}

interface SyncStatus {
  pending: number;
  configured: boolean;
}

const RECENT_COUNT = 5;

function syncStatusOrNull(value: unknown): SyncStatus | null {
  if (!isPlainObject(value)) return null;
  return { pending: finiteOrNull(value.pending) ?? 0, configured: value.configured === true };
}

/**
 * The overview: system status, the week's summary, the newest measurements and shortcuts. It
 * reads once per visit (three commands and one sidecar check) and never polls.
 */
export function HomePage({ onNavigate }: HomePageProps) {
  const { t } = useLanguage();
  const h = t.home;
  const guard = useRequestGuard();
  const [recent, setRecent] = useState<MeasurementSummary[]>([]);
  const [week, setWeek] = useState<WeekSummary | null>(null);
  const [sync, setSync] = useState<SyncStatus | null>(null);
  const [sidecarRunning, setSidecarRunning] = useState<boolean | null>(null);

  useEffect(() => {
    // One visit's replies: those arriving after the screen has gone are dropped.
    const live = guard.begin("visit");
    const checkSidecar = (port: number | null) => {
      if (!live()) return;
      void isSidecarRunning(port).then((running) => {
        if (live()) setSidecarRunning(running);
      });
    };
    invokeCommand<Record<string, unknown> | null>("get_all_settings").then(
      (settings) => checkSidecar(parseSidecarPort(isPlainObject(settings) ? settings.sidecar_port : undefined)),
      () => checkSidecar(DEFAULT_SIDECAR_PORT),
    );
    invokeCommand<unknown>("list_measurements").then(
      (list) => {
        if (!live()) return;
        const rows = Array.isArray(list) ? (list.filter(isPlainObject) as unknown as MeasurementSummary[]) : [];
        setRecent(rows.slice(0, RECENT_COUNT));
        setWeek(summarizeWeek(rows, Date.now()));
      },
      // A list that could not be read says nothing about the week: the card stays at loading
      // rather than claim that no measurement was analysed.
      () => {},
    );
    invokeCommand<unknown>("get_sync_status").then(
      (status) => {
        if (live()) setSync(syncStatusOrNull(status));
      },
      () => {},
    );
  }, [guard]);

  const cloudOk = sync?.configured === true;
  const cloudValue = cloudOk && sync.pending !== 0 ? fillCount(h.pending, sync.pending) : h.connected;

  return (
    <section className="home-page">
      <header className="home-header">
        <div>
          <h1 className="home-title">Kalvex</h1>
          <p className="home-subtitle">{h.subtitle}</p>
        </div>
        <button type="button" className="btn-primary-lg" onClick={() => onNavigate("measure")}>
          {h.btnStart}
        </button>
      </header>

      <div className="home-grid">
        <div className="home-card home-status">
          <h2 className="card-title">{h.systemStatus}</h2>
          <StatusRow label={h.device} ok={false} onLabel={h.connected} offLabel={h.notConnected} />
          <StatusRow
            label={h.python}
            ok={sidecarRunning === true}
            onLabel={h.running}
            offLabel={sidecarRunning === null ? h.checking : h.notRunning}
          />
          <StatusRow label={h.cloud} ok={cloudOk} onLabel={cloudValue} offLabel={h.notSet} />
          {!cloudOk && (
            <button type="button" className="link-btn" onClick={() => onNavigate("settings")}>
              {h.cloudSetup}
            </button>
          )}
        </div>

        <div className="home-card home-week">
          <h2 className="card-title">{h.weekSummary}</h2>
          {week === null ? (
            <p className="card-line">{h.loading}</p>
          ) : week.count === 0 ? (
            <p className="card-line">{h.noWeek}</p>
          ) : (
            <div className="week-figures">
              <Figure value={String(week.count)} caption={h.weekCount} />
              {week.avg !== null && <Figure value={formatFixed(week.avg, 3)} caption={h.weekAvg} />}
              {week.cv !== null &&
                // Stored figures need not be plausible: with a huge λ the spread overflows, and a
                // figure that is no finite number reads "—", not "Infinity%", and takes no colour.
                (Number.isFinite(week.cv) ? (
                  <Figure value={`${week.cv.toFixed(1)}%`} caption={h.weekCv} tone={week.cv < 3 ? "good" : "caution"} />
                ) : (
                  <Figure value={formatFixed(week.cv, 1)} caption={h.weekCv} />
                ))}
            </div>
          )}
        </div>

        <div className="home-card home-recent">
          <div className="card-head">
            <h2 className="card-title">{h.recentMeasure}</h2>
            <button type="button" className="link-btn" onClick={() => onNavigate("history")}>
              {h.allHistory}
            </button>
          </div>
          {recent.length === 0 ? (
            <p className="card-line">{h.noRecent}</p>
          ) : (
            <table className="recent-table">
              <thead>
                <tr>
                  <th>{h.colDate}</th>
                  <th>{h.colK}</th>
                  <th>{h.colR2}</th>
                  <th>{h.colFrame}</th>
                  <th>{h.colQuality}</th>
                </tr>
              </thead>
              <tbody>
                {recent.map((m, i) => {
                  const r2 = finiteOrNull(m.r_squared);
                  const grade = r2 === null ? null : gradeQuality(r2, h.qualityGood, h.qualityWarn, h.qualityBad);
                  return (
                    <tr key={typeof m.id === "string" ? m.id : i} onClick={() => onNavigate("history")}>
                      <td>{formatShortDateTime(m.started_at)}</td>
                      <td>{formatFixed(m.thermal_conductivity, 4)}</td>
                      <td>{formatFixed(m.r_squared, 4)}</td>
                      <td>{finiteOrNull(m.frame_count) ?? "—"}</td>
                      <td>
                        {grade && (
                          <span className={`quality-badge ${grade.cls}`}>
                            {grade.icon} {grade.label}
                          </span>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>

        <div className="home-card home-actions">
          <h2 className="card-title">{h.quickActions}</h2>
          <div className="action-grid">
            <Action icon="📊" caption={h.newMeasure} onClick={() => onNavigate("measure")} />
            <Action icon="🗂" caption={h.measureHistory} onClick={() => onNavigate("history")} />
            <Action icon="📋" caption={h.recipeManage} onClick={() => onNavigate("recipe")} />
            <Action icon="📝" caption={h.aiReport} onClick={() => onNavigate("algorithm")} />
          </div>
        </div>
      </div>
    </section>
  );
}

function Figure({ value, caption, tone }: { value: string; caption: string; tone?: "good" | "caution" }) {
  return (
    <div className="week-figure">
      <span className={tone ? `week-value ${tone}` : "week-value"}>{value}</span>
      <span className="week-caption">{caption}</span>
    </div>
  );
}

function Action({ icon, caption, onClick }: { icon: string; caption: string; onClick: () => void }) {
  return (
    <button type="button" className="action-btn" onClick={onClick}>
      <span className="action-icon">{icon}</span>
      <span className="action-caption">{caption}</span>
    </button>
  );
}
