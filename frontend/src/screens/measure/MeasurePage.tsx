import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ChartPoint, Frame, ThwResult } from "../../analysis/thw";
import { invokeCommand, listenEvent, type Unsubscribe } from "../../bridge/bridge";
import { LineChart } from "../../charts/LineChart";
import { useLanguage } from "../../i18n/language";
import { finiteOrNull, isPlainObject } from "../../lib/guards";
import { useRequestGuard } from "../../lib/request-guard";
import { DEFAULT_SIDECAR_PORT, generateAiReport, measureReportRequest, parseSidecarPort } from "../../sidecar/sidecar";
import { useToast } from "../../toasts/toast";
import { PhaseStepper } from "./PhaseStepper";
import { ReportDialog } from "../../components/ReportDialog";
import { ResultRow } from "./ResultRow";
import { runDemoMeasurement, type MeasurePhase, type RunToast } from "./runDemoMeasurement";
import "./measure.css";

export interface ScenarioInfo {
  index: number;
  name: string;
  k_true: number;
  current_ma: number;
  warmup_minutes: number;
}

const CHART_COLOR = "#4FC3F7";
const PLACEHOLDER: ChartPoint[] = [{ x: 0, y: 25 }];

interface Live {
  frames: Frame[];
  points: ChartPoint[];
}
const NO_LIVE: Live = { frames: [], points: [] };

interface Report {
  open: boolean;
  busy: boolean;
  text: string | null;
}
const NO_REPORT: Report = { open: false, busy: false, text: null };

/** Phases in which a run is under way on the back end. */
const RUN_PHASES: ReadonlySet<MeasurePhase> = new Set(["connecting", "warming_up", "calibrating", "measuring", "analyzing"]);

// Event payloads come from outside the page: a frame is used only when every figure is a number,
// so one malformed emission is dropped instead of breaking the screen.
function frameOrNull(payload: unknown): Frame | null {
  if (!isPlainObject(payload)) return null;
  const fields = ["seq", "timestamp_ms", "temperature_c", "current_ma", "voltage_mv"] as const;
  return fields.every((f) => finiteOrNull(payload[f]) !== null) ? (payload as unknown as Frame) : null;
}

export function MeasurePage() {
  const { t } = useLanguage();
  const { addToast } = useToast();
  const [scenarios, setScenarios] = useState<ScenarioInfo[]>([]);
  const [selected, setSelected] = useState(0);
  const [phase, setPhase] = useState<MeasurePhase>("idle");
  const [warmup, setWarmup] = useState(0);
  const [calib, setCalib] = useState(0);
  const [live, setLive] = useState<Live>(NO_LIVE);
  const [newest, setNewest] = useState<Frame | null>(null);
  const [result, setResult] = useState<ThwResult | null>(null);
  const [sidecarUsed, setSidecarUsed] = useState(false);
  const [sidecarPort, setSidecarPort] = useState<number | null>(DEFAULT_SIDECAR_PORT);
  const [elapsed, setElapsed] = useState(0);
  const [report, setReport] = useState<Report>(NO_REPORT);

  // Toasts of a run that outlives a language switch use the texts of the moment they appear.
  const textsRef = useRef(t);
  useEffect(() => {
    textsRef.current = t;
  }, [t]);
  // Bumped by every reset, so that the run that was under way stops at its next step.
  const runGeneration = useRef(0);
  const phaseRef = useRef<MeasurePhase>("idle");
  useEffect(() => {
    phaseRef.current = phase;
  }, [phase]);
  const guard = useRequestGuard();

  // Leaving the screen during a run ends it as a reset does: otherwise the abandoned run goes on
  // without its screen and saves a measurement of whatever it has (possibly no frames at all).
  useEffect(
    () => () => {
      if (!RUN_PHASES.has(phaseRef.current)) return;
      runGeneration.current++;
      invokeCommand("reset_session").catch((err) => console.error("reset_session:", err));
    },
    [],
  );

  useEffect(() => {
    let mounted = true;
    invokeCommand<ScenarioInfo[]>("get_scenarios").then(
      (list) => {
        if (mounted) setScenarios(Array.isArray(list) ? list : []);
      },
      (err) => console.error("get_scenarios:", err),
    );
    invokeCommand<Record<string, unknown> | null>("get_all_settings").then(
      (settings) => {
        if (mounted && settings && typeof settings === "object") setSidecarPort(parseSidecarPort(settings.sidecar_port));
      },
      (err) => console.error("get_all_settings:", err),
    );

    const subscriptions: Promise<Unsubscribe>[] = [
      listenEvent<unknown>("measurement:frame", ({ payload }) => {
        const frame = frameOrNull(payload);
        if (!frame) {
          console.warn("measurement:frame: malformed payload dropped", payload);
          return;
        }
        setNewest(frame);
        setLive((prev) => ({
          frames: [...prev.frames, frame],
          points: [...prev.points, { x: frame.timestamp_ms / 1000, y: frame.temperature_c }],
        }));
      }),
      listenEvent<unknown>("warmup:progress", ({ payload }) => {
        const value = finiteOrNull(payload);
        if (value !== null) setWarmup(value);
      }),
      listenEvent<unknown>("calibration:progress", ({ payload }) => {
        const value = finiteOrNull(payload);
        if (value !== null) setCalib(value);
      }),
    ];
    const ends: Unsubscribe[] = [];
    for (const sub of subscriptions) {
      sub.then(
        (end) => {
          if (mounted) ends.push(end);
          else void end().catch(() => {});
        },
        (err) => console.error("listen:", err),
      );
    }
    return () => {
      mounted = false;
      for (const end of ends) void end().catch(() => {});
    };
  }, []);

  useEffect(() => {
    if (phase !== "measuring") return;
    const start = Date.now();
    const timer = setInterval(() => setElapsed((Date.now() - start) / 1000), 100);
    return () => clearInterval(timer);
  }, [phase]);

  const scenario: ScenarioInfo | undefined = scenarios[selected];

  const startDemo = useCallback(() => {
    if (scenarios.length === 0) return;
    const generation = runGeneration.current;
    void runDemoMeasurement({
      scenarioIndex: selected,
      sidecarPort,
      cancelled: () => runGeneration.current !== generation,
      view: {
        setPhase,
        beginRun: () => {
          setLive(NO_LIVE);
          setResult(null);
          setWarmup(0);
          setCalib(0);
          setSidecarUsed(false);
        },
        showResult: (r, used) => {
          setResult(r);
          setSidecarUsed(used);
        },
      },
      notify: (toast: RunToast, type) => addToast(textsRef.current.toast[toast], type),
    });
  }, [scenarios.length, selected, sidecarPort, addToast]);

  const resetMeasurement = useCallback(async () => {
    runGeneration.current++;
    guard.invalidate("report");
    try {
      await invokeCommand("reset_session");
    } catch (err) {
      console.error("reset_session:", err);
    }
    setPhase("idle");
    setLive(NO_LIVE);
    setResult(null);
    setNewest(null);
    setWarmup(0);
    setCalib(0);
    setElapsed(0);
    setSidecarUsed(false);
    setReport(NO_REPORT);
  }, [guard]);

  const openReport = useCallback(() => {
    if (!result) return;
    // Only the latest request's answer counts: an earlier one arriving late neither replaces its
    // text nor adds a second toast.
    const current = guard.begin("report");
    setReport({ open: true, busy: true, text: null });
    void generateAiReport(sidecarPort, measureReportRequest(result, live.frames), "measure").then((out) => {
      if (!current()) return;
      setReport((r) => ({ ...r, busy: false, text: out.text }));
      addToast(textsRef.current.toast[out.toast], out.toastType);
    });
  }, [result, sidecarPort, live.frames, addToast, guard]);

  const regression = useMemo<ChartPoint[]>(() => (result ? result.lnT.map((x, i) => ({ x, y: result.dT[i]! })) : []), [result]);

  if (phase === "idle") {
    return (
      <section className="measure-page measure-launch">
        <div className="launch-card">
          <div className="logo">Kalvex</div>
          <p className="launch-subtitle">
            열전도도 측정 장비 연동 소프트웨어 <span className="version-badge">v0.1</span>
          </p>
          <p className="launch-caption">{t.measure.selectScenario}</p>
          <div className="scenario-list">
            {scenarios.map((s) => (
              <button
                key={s.index}
                type="button"
                className={s.index === selected ? "scenario-btn selected" : "scenario-btn"}
                onClick={() => setSelected(s.index)}
              >
                <span className="scenario-name">{s.name}</span>
                <span className="scenario-k">λ ≈ {String(s.k_true)} W/m·K</span>
              </button>
            ))}
          </div>
          <button type="button" className="btn-demo" disabled={scenarios.length === 0} onClick={startDemo}>
            {t.measure.btnDemo}
          </button>
          <button type="button" className="btn-real" disabled>
            {t.measure.btnReal}
          </button>
          <p className="coming-soon">{t.measure.comingSoon}</p>
        </div>
      </section>
    );
  }

  const measuring = phase === "measuring";
  return (
    <section className="measure-page measure-run" data-phase={phase}>
      <header className="measure-header">
        <span className="app-title">Kalvex</span>
        <span className="demo-badge">{t.measure.demoMode}</span>
        <span className="scenario-title">{scenario?.name ?? ""}</span>
        <button type="button" className="btn-reset" onClick={() => void resetMeasurement()}>
          {t.measure.btnReset}
        </button>
      </header>
      <div className="measure-body">
        <aside className="sidebar">
          <PhaseStepper phase={phase} warmupProgress={warmup} calibProgress={calib} />
          {measuring && newest && (
            <div className="readings">
              <Reading label={t.measure.tempLabel} value={`${newest.temperature_c.toFixed(3)} °C`} />
              <Reading label={t.measure.currentLabel} value={`${newest.current_ma.toFixed(1)} mA`} />
              <Reading label={t.measure.voltageLabel} value={`${newest.voltage_mv.toFixed(1)} mV`} />
              <Reading label={t.measure.elapsedLabel} value={`${elapsed.toFixed(1)} s`} />
              <Reading label={t.measure.frameLabel} value={String(live.frames.length)} />
            </div>
          )}
        </aside>
        <div className="measure-main">
          <div className="chart-section">
            <div className="chart-title">
              {t.measure.chartTitle}
              {measuring && (
                <>
                  {" "}
                  <span className="live-dot">{t.measure.chartLive}</span>
                </>
              )}
            </div>
            <LineChart
              data={live.points.length > 0 ? live.points : PLACEHOLDER}
              xLabel="시간 (s)"
              yLabel="온도 (°C)"
              color={CHART_COLOR}
              height={200}
            />
          </div>
          {phase === "analyzing" && (
            <div className="analyzing-line">
              <span className="spinner">⟳</span> {t.measure.analyzing}
            </div>
          )}
          {result && (
            <>
              <div className="chart-section">
                <div className="chart-title">{t.measure.regressTitle}</div>
                <LineChart data={regression} xLabel="ln(t)" yLabel="ΔT (°C)" color={CHART_COLOR} fitLine={result.fitLine} height={200} />
              </div>
              <div className="result-panel">
                <div className="result-label">{t.measure.resultLabel}</div>
                <div className="result-k">{result.k.toFixed(4)} W/m·K</div>
                <div className="result-u">± {result.uncertainty.toFixed(4)}</div>
                <ResultRow label={t.measure.r2} value={result.r2.toFixed(5)} />
                <ResultRow label={t.measure.points} value={result.frameCount} />
                <ResultRow label={t.measure.slope} value={result.slope.toFixed(6)} unit="°C" />
                <ResultRow label={t.measure.engine} value={sidecarUsed ? t.measure.pythonEngine : t.measure.tsEngine} />
                {scenario && (
                  <ResultRow label={t.measure.actualDiff} value={`${((result.k / scenario.k_true - 1) * 100).toFixed(2)}%`} highlight />
                )}
                <button type="button" className="btn-export btn-ai-report" onClick={openReport}>
                  {t.measure.btnAiReport}
                </button>
              </div>
            </>
          )}
        </div>
      </div>
      {report.open && (
        <ReportDialog
          title={t.measure.reportTitle}
          closeLabel={t.measure.reportClose}
          generatingLabel={t.measure.reportGenerating}
          busy={report.busy}
          text={report.text}
          onClose={() => setReport((r) => ({ ...r, open: false }))}
        />
      )}
    </section>
  );
}

function Reading({ label, value }: { label: string; value: string }) {
  return (
    <div className="reading">
      <span className="reading-label">{label}</span>
      <span className="reading-value">{value}</span>
    </div>
  );
}
