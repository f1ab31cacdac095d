import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Frame } from "../../analysis/thw";
import type { MeasurementSummary } from "../../analysis/week";
import { invokeCommand } from "../../bridge/bridge";
import { ReportDialog } from "../../components/ReportDialog";
import { useLanguage } from "../../i18n/language";
import { downloadBlob } from "../../lib/download";
import { useRequestGuard } from "../../lib/request-guard";
import { DEFAULT_SIDECAR_PORT, generateAiReport, historyReportRequest, parseSidecarPort } from "../../sidecar/sidecar";
import { useToast } from "../../toasts/toast";
import { HistoryDetail } from "./HistoryDetail";
import { HistoryList } from "./HistoryList";
import { HistoryStats } from "./HistoryStats";
import { chartImageName, lambdaValues, readStoredResult, type StoredResult } from "./history-data";
import "./history.css";

type View = "list" | "stats";

const NO_CHART = "차트 없음";

/** The stored frames and result of one measurement, kept with its id so they never show under another. */
interface Detail {
  id: string;
  frames: Frame[];
  result: StoredResult | null;
}

interface Report {
  open: boolean;
  loading: boolean;
  text: string | null;
}

/** The saved measurements; a list that cannot be read shows as empty. */
async function fetchMeasurements(): Promise<MeasurementSummary[]> {
  try {
    const reply = await invokeCommand<MeasurementSummary[]>("list_measurements");
    return Array.isArray(reply) ? reply : [];
  } catch {
    return [];
  }
}

export function HistoryPage() {
  const { t } = useLanguage();
  const { addToast } = useToast();
  const guard = useRequestGuard();
  const [rows, setRows] = useState<MeasurementSummary[]>([]);
  const [selected, setSelected] = useState<MeasurementSummary | null>(null);
  const [detail, setDetail] = useState<Detail | null>(null);
  const [exporting, setExporting] = useState(false);
  const [exportMessage, setExportMessage] = useState<string | null>(null);
  const [view, setView] = useState<View>("list");
  const [sidecarPort, setSidecarPort] = useState<number | null>(DEFAULT_SIDECAR_PORT);
  const [report, setReport] = useState<Report>({ open: false, loading: false, text: null });
  const chartCanvas = useRef<HTMLCanvasElement | null>(null);
  // The id shown in the detail, for replies that must not land under another measurement.
  const selectedId = useRef<string | null>(null);
  // Toasts of requests that end after a language switch use the texts of that moment.
  const texts = useRef(t);
  useEffect(() => {
    texts.current = t;
  }, [t]);

  const choose = useCallback((row: MeasurementSummary | null) => {
    selectedId.current = row?.id ?? null;
    setSelected(row);
    setDetail(null);
  }, []);

  // The list reply replaces the list and clears the selection, with whatever was on its way for it.
  const showList = useCallback(
    (list: MeasurementSummary[]) => {
      guard.invalidate("detail");
      setRows(list);
      choose(null);
    },
    [guard, choose],
  );

  const loadMeasurements = useCallback(async () => {
    const current = guard.begin("list");
    const list = await fetchMeasurements();
    if (current()) showList(list);
  }, [guard, showList]);

  useEffect(() => {
    const listed = guard.begin("list");
    void fetchMeasurements().then((list) => {
      if (listed()) showList(list);
    });
    const current = guard.begin("settings");
    invokeCommand<Record<string, unknown> | null>("get_all_settings").then(
      (settings) => {
        if (current() && settings && typeof settings === "object") setSidecarPort(parseSidecarPort(settings.sidecar_port));
      },
      () => {},
    );
  }, [guard, showList]);

  const selectMeasurement = useCallback(
    async (row: MeasurementSummary) => {
      choose(row);
      setExportMessage(null);
      const current = guard.begin("detail");
      const [frames, result] = await Promise.all([
        invokeCommand<Frame[]>("get_measurement_frames", { measurementId: row.id }).catch(() => []),
        invokeCommand<string | null>("get_measurement_result", { measurementId: row.id }).catch(() => null),
      ]);
      // A quicker second click has moved on: this measurement's data must not show under it.
      if (!current()) return;
      const stored = Array.isArray(frames) ? frames : [];
      setDetail({ id: row.id, frames: stored, result: readStoredResult(result) });
      // A PNG asked for while the frames were on their way found no chart; now there is one.
      if (stored.length > 0) setExportMessage((shown) => (shown === NO_CHART ? null : shown));
    },
    [guard, choose],
  );

  const exportMeasurementCsv = useCallback(async () => {
    if (!selected) return;
    const id = selected.id;
    setExporting(true);
    setExportMessage(null);
    const current = guard.begin("export");
    let message: string;
    try {
      const path = await invokeCommand<string>("export_csv", { measurementId: id });
      message = `저장됨: ${String(path)}`;
      addToast(texts.current.toast.csvOk, "success");
    } catch (err) {
      message = `오류: ${String(err)}`;
      addToast(texts.current.toast.csvFail, "error");
    }
    if (!current()) return;
    setExporting(false);
    if (selectedId.current === id) setExportMessage(message);
  }, [selected, guard, addToast]);

  const exportChartPng = useCallback(() => {
    const canvas = chartCanvas.current;
    if (!selected || !canvas) {
      setExportMessage(NO_CHART);
      return;
    }
    const id = selected.id;
    // The pixels are taken now, as drawn; the blob is handed over when it is ready, and the
    // outcome is told once the window has saved the file, or could not (under the measurement
    // it belongs to).
    canvas.toBlob((blob) => {
      if (!blob) return;
      void downloadBlob(blob, chartImageName(id)).then((outcome) => {
        if (!guard.alive || selectedId.current !== id) return;
        setExportMessage(outcome.saved ? "PNG 다운로드 완료" : `${texts.current.history.pngFailed}: ${outcome.error}`);
      });
    }, "image/png");
  }, [selected, guard]);

  const openReport = useCallback(async () => {
    if (!selected || !detail || detail.id !== selected.id || !detail.result) return;
    setReport({ open: true, loading: true, text: null });
    const current = guard.begin("report");
    const request = historyReportRequest(selected.id, detail.frames, detail.result.raw);
    const outcome = await generateAiReport(sidecarPort, request, "history");
    // A newer request owns the dialog now; this one's text and toast would only mislead.
    if (!current() && guard.alive) return;
    addToast(texts.current.toast[outcome.toast], outcome.toastType);
    if (current()) setReport((r) => ({ ...r, loading: false, text: outcome.text }));
  }, [selected, detail, sidecarPort, guard, addToast]);

  const confirmDeleteMeasurement = useCallback(
    async (row: MeasurementSummary) => {
      if (!window.confirm(texts.current.history.deleteConfirm)) return;
      try {
        await invokeCommand("delete_measurement", { measurementId: row.id });
        addToast(texts.current.toast.deleted, "info");
      } catch (err) {
        console.error("delete_measurement:", err);
      }
      await loadMeasurements();
    },
    [addToast, loadMeasurements],
  );

  const values = useMemo(() => lambdaValues(rows), [rows]);
  const shown = selected && detail && detail.id === selected.id ? detail : null;

  return (
    <section className="history-layout">
      <aside className="history-list">
        <div className="history-list-header">
          <span className="history-list-title">{t.history.title}</span>
          <div className="history-list-buttons">
            <button type="button" className={view === "list" ? "btn-sm active" : "btn-sm"} onClick={() => setView("list")}>
              {t.history.btnList}
            </button>
            <button type="button" className={view === "stats" ? "btn-sm active" : "btn-sm"} onClick={() => setView("stats")}>
              {t.history.btnStats}
            </button>
            <button type="button" className="btn-sm history-refresh" title="새로고침" onClick={() => void loadMeasurements()}>
              {t.history.btnRefresh}
            </button>
          </div>
        </div>
        {view === "list" ? (
          <HistoryList
            t={t}
            rows={rows}
            selectedId={selected?.id ?? null}
            onSelect={(row) => void selectMeasurement(row)}
            onDelete={(row) => void confirmDeleteMeasurement(row)}
          />
        ) : (
          <HistoryStats t={t} values={values} />
        )}
      </aside>
      <div className="history-detail">
        {selected ? (
          <HistoryDetail
            t={t}
            measurement={selected}
            frames={shown?.frames ?? null}
            result={shown?.result ?? null}
            exporting={exporting}
            exportMessage={exportMessage}
            chartCanvas={chartCanvas}
            onExportCsv={() => void exportMeasurementCsv()}
            onExportPng={exportChartPng}
            onReport={() => void openReport()}
          />
        ) : (
          <div className="history-placeholder">{t.history.placeholder}</div>
        )}
      </div>
      {report.open && (
        <ReportDialog
          title={t.history.reportTitle}
          closeLabel={t.history.reportClose}
          generatingLabel={t.history.reportGenerating}
          busy={report.loading}
          text={report.text}
          onClose={() => setReport((r) => ({ ...r, open: false }))}
        />
      )}
    </section>
  );
}
