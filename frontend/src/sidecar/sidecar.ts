// Client of the optional analysis sidecar on 127.0.0.1. Every problem (not running, refused,
// an error status, an unreadable or malformed reply, no answer in time) comes back as "no
// answer", so the page goes on without the sidecar's features.
import type { ChartPoint, Frame, ThwResult } from "../analysis/thw";
import { DASH, isPlainObject } from "../lib/guards";

export const DEFAULT_SIDECAR_PORT = 18000;

/** How long each kind of request may take before it counts as unanswered. */
export const SIDECAR_TIMEOUTS = {
  quick: 3_000, // health, schema, reloads
  analyze: 30_000,
  advise: 30_000,
  report: 120_000,
};

/**
 * The port from the `sidecar_port` setting: the digits at the start of the text, leading white
 * space skipped. No digits, or a number that is no TCP port, gives null (no usable address).
 */
export function parseSidecarPort(text: unknown): number | null {
  if (text === undefined || text === null) return DEFAULT_SIDECAR_PORT;
  const match = /^\s*(\d+)/.exec(String(text));
  if (!match) return null;
  const port = Number(match[1]);
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null;
}

export function sidecarUrl(port: number | null, path: string): string | null {
  if (port === null || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  return `http://127.0.0.1:${port}${path}`;
}

interface RawReply {
  status: number;
  ok: boolean;
  /** The parsed body; undefined when it was not JSON. */
  body: unknown;
  parsed: boolean;
}

/**
 * One HTTP exchange with a time limit covering the body too: the reply, "timeout" when the time
 * limit passed first, or null when it failed otherwise (no address, refused, reset).
 */
async function timedExchange(
  port: number | null,
  path: string,
  method: string,
  body: unknown,
  timeoutMs: number,
): Promise<RawReply | "timeout" | null> {
  const url = sidecarUrl(port, path);
  if (url === null) return null;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  try {
    const init: RequestInit = { method, signal: controller.signal };
    if (body !== undefined) {
      init.headers = { "Content-Type": "application/json" };
      init.body = JSON.stringify(body);
    }
    const response = await fetch(url, init);
    const text = await response.text();
    let parsed = true;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      parsed = false;
    }
    return { status: response.status, ok: response.status >= 200 && response.status <= 299, body: value, parsed };
  } catch {
    return timedOut ? "timeout" : null;
  } finally {
    clearTimeout(timer);
  }
}

/** One HTTP exchange with a time limit covering the body too; null when it did not complete. */
async function exchange(port: number | null, path: string, method: string, body: unknown, timeoutMs: number): Promise<RawReply | null> {
  const reply = await timedExchange(port, path, method, body, timeoutMs);
  return reply === "timeout" ? null : reply;
}

/** A request through the reply envelope: its `data` when the status is 2xx and `ok` is true. */
export async function sidecarRequest(
  port: number | null,
  path: string,
  method = "GET",
  body?: unknown,
  timeoutMs = SIDECAR_TIMEOUTS.quick,
): Promise<unknown> {
  const reply = await exchange(port, path, method, body, timeoutMs);
  if (!reply || !reply.ok || !isPlainObject(reply.body) || reply.body.ok !== true) return null;
  return reply.body.data ?? null;
}

export interface SidecarHealth {
  algorithm_version: string;
  uptime_sec: number;
  status: string;
}

export async function checkSidecarHealth(port: number | null): Promise<SidecarHealth | null> {
  const data = await sidecarRequest(port, "/health");
  return isPlainObject(data) ? (data as unknown as SidecarHealth) : null;
}

/** The home screen's check: running when "/health" answers with a 2xx status. */
export async function isSidecarRunning(port: number | null): Promise<boolean> {
  const reply = await exchange(port, "/health", "GET", undefined, SIDECAR_TIMEOUTS.quick);
  return reply !== null && reply.ok;
}

/** The newly loaded algorithm's version, or null. */
export async function reloadSidecarAlgorithm(port: number | null): Promise<string | null> {
  const data = await sidecarRequest(port, "/reload-algorithm", "POST");
  if (!isPlainObject(data)) return null;
  const version = data.algorithm_version;
  return version === undefined || version === null ? null : String(version);
}

export interface PlotSeries {
  x: number[];
  y: number[];
}

export interface SidecarAnalysis {
  thermal_conductivity: number;
  uncertainty: number;
  r_squared: number;
  slope: number;
  frame_count: number;
  plot_data: { raw: PlotSeries; fit: PlotSeries; time_series: PlotSeries };
}

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function isSeries(v: unknown): v is PlotSeries {
  if (!isPlainObject(v) || !Array.isArray(v.x) || !Array.isArray(v.y) || v.x.length !== v.y.length) return false;
  return v.x.every(isFiniteNumber) && v.y.every(isFiniteNumber);
}

/**
 * An answer that could not be shown or stored whole (a figure missing or not a number, a plot
 * series missing or of unequal lengths) counts as no answer, so the built-in engine takes over.
 */
export function validSidecarAnalysis(data: unknown): data is SidecarAnalysis {
  if (!isPlainObject(data)) return false;
  for (const key of ["thermal_conductivity", "uncertainty", "r_squared", "slope", "frame_count"]) {
    if (!isFiniteNumber(data[key])) return false;
  }
  const plot = data.plot_data;
  return isPlainObject(plot) && isSeries(plot.raw) && isSeries(plot.fit) && isSeries(plot.time_series);
}

export async function analyzeOnSidecar(
  frames: readonly Frame[],
  port: number | null,
  wireResistance = 50,
  timeoutMs = SIDECAR_TIMEOUTS.analyze,
): Promise<SidecarAnalysis | null> {
  const body = { frames, recipe_params: { wire_resistance_ohm_per_m: wireResistance } };
  const data = await sidecarRequest(port, "/analyze", "POST", body, timeoutMs);
  return validSidecarAnalysis(data) ? data : null;
}

const points = (s: PlotSeries): ChartPoint[] => s.x.map((x, i) => ({ x, y: s.y[i]! }));

/** The sidecar's figures as they are, without rounding. */
export function sidecarToThwResult(a: SidecarAnalysis): ThwResult {
  return {
    k: a.thermal_conductivity,
    uncertainty: a.uncertainty,
    r2: a.r_squared,
    slope: a.slope,
    frameCount: a.frame_count,
    lnT: [...a.plot_data.raw.x],
    dT: [...a.plot_data.raw.y],
    fitLine: points(a.plot_data.fit),
    timeSeries: points(a.plot_data.time_series),
  };
}

export interface ParserSchema {
  parser_name: string;
  parser_version: string;
  device_type: string;
  fields: { label: string; unit: string }[];
}

/** GET "/schema": the reply is read whatever its status; null unless `ok` is true. */
export async function fetchParserSchema(port: number | null): Promise<ParserSchema | null> {
  const reply = await exchange(port, "/schema", "GET", undefined, SIDECAR_TIMEOUTS.quick);
  if (!reply || !isPlainObject(reply.body) || reply.body.ok !== true || !isPlainObject(reply.body.data)) return null;
  return reply.body.data as unknown as ParserSchema;
}

export interface ParserReloadOutcome {
  /** The schema to show from now on; null leaves the shown one as it is. */
  schema: ParserSchema | null;
  message: string;
}

/** How long the advanced screen keeps the reload message up after the request has ended. */
export const PARSER_MESSAGE_MS = 3000;

/** A name or version as the sidecar sent it; "—" when it sent none. */
const shownOrDash = (v: unknown): string => (v === undefined || v === null ? DASH : String(v));

export async function reloadParser(port: number | null, parserName: string, offlineText: string): Promise<ParserReloadOutcome> {
  const reply = await exchange(port, "/reload-parser", "POST", { parser_name: parserName }, SIDECAR_TIMEOUTS.quick);
  if (!reply || !reply.parsed) return { schema: null, message: `❌ ${offlineText}` };
  const body = isPlainObject(reply.body) ? reply.body : {};
  if (body.ok === true) {
    const data = isPlainObject(body.data) ? body.data : {};
    const schema = isPlainObject(data.schema) ? (data.schema as unknown as ParserSchema) : null;
    return { schema, message: `✓ ${shownOrDash(data.parser_name)} v${shownOrDash(data.parser_version)}` };
  }
  const detail = body.detail;
  return { schema: null, message: detail === undefined || detail === null || detail === "" ? "❌" : `❌ ${String(detail)}` };
}

export interface ParameterAdviceRequest {
  lambda_min: number | null;
  lambda_max: number | null;
  target_delta_T: number | null;
  sample_state: "solid" | "liquid";
}

export interface ParameterAdvice {
  current_ma: number;
  duration_sec: number;
  sample_rate_hz: number;
  expected_delta_t_min: number;
  expected_delta_t_max: number;
  convection_warning: boolean;
  explanation: string;
}

export type AdviceOutcome = { advice: ParameterAdvice; error?: undefined } | { advice?: undefined; error: string };

export async function adviseParameters(port: number | null, request: ParameterAdviceRequest, offlineText: string): Promise<AdviceOutcome> {
  const reply = await exchange(port, "/algorithm/advise-parameters", "POST", request, SIDECAR_TIMEOUTS.advise);
  if (!reply) return { error: offlineText };
  if (!reply.ok) return { error: "❌" };
  if (!reply.parsed) return { error: offlineText };
  const body = isPlainObject(reply.body) ? reply.body : {};
  if (body.ok === true && isPlainObject(body.data)) return { advice: body.data as unknown as ParameterAdvice };
  const detail = body.detail;
  return { error: detail === undefined || detail === null || detail === "" ? "❌" : String(detail) };
}

export interface ReportRequest {
  measurement_id?: string;
  frames: { timestamp_ms: number; temperature_c: number }[];
  result: unknown;
}

export type ReportVariant = "measure" | "history";
export type ReportToast = "reportOk" | "reportFail" | "sidecarFail";

export interface ReportOutcome {
  text: string;
  /** Which of the `toast` texts to show, and its type. */
  toast: ReportToast;
  toastType: "success" | "error";
}

export const REPORT_UNREACHABLE: Record<ReportVariant, string> = {
  measure: "Python 사이드카에 연결할 수 없습니다.\n포트 설정(설정 > Python 사이드카)을 점검하세요.",
  history: "Python 사이드카에 연결할 수 없습니다.\n사이드카가 실행 중인지 확인하고 포트 설정(설정 > Python 사이드카)을 점검하세요.",
};

/** The sidecar was there but the report did not come within its time limit. */
export const REPORT_TIMED_OUT: Record<ReportVariant, string> = {
  measure: `Python 사이드카가 제한 시간(${SIDECAR_TIMEOUTS.report / 1000}초) 안에 응답하지 않았습니다.\n잠시 후 다시 시도하세요.`,
  history: `Python 사이드카가 제한 시간(${SIDECAR_TIMEOUTS.report / 1000}초) 안에 응답하지 않았습니다.\n사이드카의 상태를 확인한 뒤 다시 시도하세요.`,
};

export function reportFrames(frames: readonly { timestamp_ms: number; temperature_c: number }[]) {
  return frames.map((f) => ({ timestamp_ms: f.timestamp_ms, temperature_c: f.temperature_c }));
}

/** The measure screen's request: the shown result and the run's live frames. */
export function measureReportRequest(result: ThwResult, frames: readonly Frame[]): ReportRequest {
  return {
    frames: reportFrames(frames),
    result: { thermal_conductivity: result.k, uncertainty: result.uncertainty, r_squared: result.r2, slope: result.slope },
  };
}

/** The history screen's request: the stored frames and the stored result object as parsed. */
export function historyReportRequest(measurementId: string, frames: readonly Frame[], storedResult: unknown): ReportRequest {
  return { measurement_id: measurementId, frames: reportFrames(frames), result: storedResult };
}

export async function generateAiReport(port: number | null, request: ReportRequest, variant: ReportVariant): Promise<ReportOutcome> {
  const reply = await timedExchange(port, "/reports/generate", "POST", request, SIDECAR_TIMEOUTS.report);
  if (reply === "timeout") return { text: REPORT_TIMED_OUT[variant], toast: "reportFail", toastType: "error" };
  if (reply && !reply.ok) {
    const suffix = variant === "history" ? ": AI 보고서 엔드포인트를 확인하세요." : "";
    return { text: `서버 오류 ${reply.status}${suffix}`, toast: "reportFail", toastType: "error" };
  }
  if (!reply || !reply.parsed) return { text: REPORT_UNREACHABLE[variant], toast: "sidecarFail", toastType: "error" };
  const report = isPlainObject(reply.body) ? reply.body.report : undefined;
  let text: string;
  if (report === undefined || report === null) text = JSON.stringify(reply.body, null, 2);
  else text = typeof report === "string" ? report : JSON.stringify(report, null, 2);
  return { text, toast: "reportOk", toastType: "success" };
}
