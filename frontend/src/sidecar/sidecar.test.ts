import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Frame } from "../analysis/thw";
import { analysisReply, FakeSidecar } from "./fake-sidecar";
import {
  adviseParameters,
  analyzeOnSidecar,
  checkSidecarHealth,
  fetchParserSchema,
  generateAiReport,
  historyReportRequest,
  isSidecarRunning,
  measureReportRequest,
  parseSidecarPort,
  reloadParser,
  reloadSidecarAlgorithm,
  REPORT_TIMED_OUT,
  SIDECAR_TIMEOUTS,
  sidecarRequest,
  sidecarToThwResult,
  sidecarUrl,
} from "./sidecar";

let sidecar: FakeSidecar;
beforeEach(async () => {
  sidecar = await new FakeSidecar().start();
});
afterEach(async () => {
  await sidecar.stop();
});

/** A port where nothing listens: one the fake had and gave back. */
async function deadPort(): Promise<number> {
  const s = await new FakeSidecar().start();
  const port = s.port;
  await s.stop();
  return port;
}

const frames: Frame[] = [
  { seq: 0, timestamp_ms: 0, temperature_c: 25, current_ma: 1020, voltage_mv: 3299.8 },
  { seq: 1, timestamp_ms: 10, temperature_c: 25.5, current_ma: 1020.1, voltage_mv: 3299.7 },
];

describe("address", () => {
  it.each([
    [undefined, 18000],
    ["18001", 18001],
    ["  18002xyz", 18002],
    ["abc", null],
    ["", null],
    ["0", null],
    ["65535", 65535],
    ["65536", null],
    ["99999999999999999999", null],
  ])("sidecar_port %j → %j", (text, port) => {
    expect(parseSidecarPort(text)).toBe(port);
  });

  it("builds the loopback address, none without a usable port", () => {
    expect(sidecarUrl(18001, "/health")).toBe("http://127.0.0.1:18001/health");
    expect(sidecarUrl(null, "/health")).toBeNull();
    expect(sidecarUrl(70000, "/health")).toBeNull();
  });

  it("an unusable port sends nothing and counts as not running", async () => {
    expect(await checkSidecarHealth(null)).toBeNull();
    expect(await isSidecarRunning(null)).toBe(false);
    expect(await analyzeOnSidecar(frames, null)).toBeNull();
  });
});

describe("sidecarRequest", () => {
  it.each([
    ["ok true", { status: 200, json: { ok: true, data: { a: 1 } } }, { a: 1 }],
    ["ok false", { status: 200, json: { ok: false, data: { a: 1 }, detail: "x" } }, null],
    ["status 500 whatever the body", { status: 500, json: { ok: true, data: { a: 1 } } }, null],
    ["unreadable JSON", { status: 200, text: "<html>" }, null],
    ["not an object", { status: 200, json: [1, 2] }, null],
  ])("%s", async (_name, route, want) => {
    sidecar.route("/x", route);
    expect(await sidecarRequest(sidecar.port, "/x")).toEqual(want);
  });

  it("a refused connection or an answer that never comes → null, within the time limit", async () => {
    expect(await sidecarRequest(await deadPort(), "/x")).toBeNull();
    sidecar.route("/slow", "hang");
    const start = Date.now();
    expect(await sidecarRequest(sidecar.port, "/slow", "GET", undefined, 100)).toBeNull();
    expect(Date.now() - start).toBeLessThan(2000);
  });

  it("sends a body as JSON with its content type, none without a body", async () => {
    sidecar.route("/b", { json: { ok: true, data: 1 } });
    await sidecarRequest(sidecar.port, "/b", "POST", { n: 1 });
    await sidecarRequest(sidecar.port, "/b", "POST");
    expect(sidecar.requests.map((r) => [r.method, r.contentType, r.body])).toEqual([
      ["POST", "application/json", { n: 1 }],
      ["POST", undefined, undefined],
    ]);
  });
});

describe("health and reloads", () => {
  it("health: the data, or null when offline", async () => {
    const health = { algorithm_version: "2.1", uptime_sec: 12, status: "ok" };
    sidecar.route("/health", { json: { ok: true, data: health } });
    expect(await checkSidecarHealth(sidecar.port)).toEqual(health);
    expect(await checkSidecarHealth(await deadPort())).toBeNull();
  });

  it("running is any 2xx of /health, body unread", async () => {
    sidecar.route("/health", { status: 204, text: "" });
    expect(await isSidecarRunning(sidecar.port)).toBe(true);
    sidecar.route("/health", { status: 503, json: { ok: true } });
    expect(await isSidecarRunning(sidecar.port)).toBe(false);
  });

  it("algorithm reload: the new version, null without one", async () => {
    sidecar.route("/reload-algorithm", { json: { ok: true, data: { algorithm_version: "1.2.0" } } });
    expect(await reloadSidecarAlgorithm(sidecar.port)).toBe("1.2.0");
    expect(sidecar.requests[0]).toMatchObject({ method: "POST", body: undefined });
    sidecar.route("/reload-algorithm", { json: { ok: true, data: {} } });
    expect(await reloadSidecarAlgorithm(sidecar.port)).toBeNull();
  });

  it("schema: read whatever the status, only when ok", async () => {
    const schema = { parser_name: "p", parser_version: "1", device_type: "d", fields: [{ label: "T", unit: "°C" }] };
    sidecar.route("/schema", { status: 500, json: { ok: true, data: schema } });
    expect(await fetchParserSchema(sidecar.port)).toEqual(schema);
    sidecar.route("/schema", { json: { ok: false } });
    expect(await fetchParserSchema(sidecar.port)).toBeNull();
  });

  it.each([
    ["ok", { json: { ok: true, data: { parser_name: "thw", parser_version: "2", schema: { parser_name: "thw" } } } }, "✓ thw v2", { parser_name: "thw" }],
    ["ok without name or version", { json: { ok: true, data: {} } }, "✓ — v—", null],
    ["ok false with detail", { status: 500, json: { ok: false, detail: "syntax error" } }, "❌ syntax error", null],
    ["ok false without detail", { json: { ok: false } }, "❌", null],
    ["unreadable", { text: "nope" }, "❌ offline", null],
  ])("parser reload, %s", async (_n, route, message, schema) => {
    sidecar.route("/reload-parser", route);
    expect(await reloadParser(sidecar.port, "thw", "offline")).toEqual({ message, schema });
    expect(sidecar.requests.at(-1)!.body).toEqual({ parser_name: "thw" });
  });
});

describe("parameter advice", () => {
  const request = { lambda_min: 0.1, lambda_max: null, target_delta_T: 2, sample_state: "solid" as const };
  it.each([
    ["ok", { json: { ok: true, data: { current_ma: 900 } } }, { advice: { current_ma: 900 } }],
    ["not 2xx", { status: 422, json: { ok: false, detail: "bad" } }, { error: "❌" }],
    ["ok false with detail", { json: { ok: false, detail: "λ range empty" } }, { error: "λ range empty" }],
    ["ok false without detail", { json: { ok: false } }, { error: "❌" }],
    ["unreadable", { text: "x" }, { error: "offline" }],
  ])("%s", async (_n, route, want) => {
    sidecar.route("/algorithm/advise-parameters", route);
    expect(await adviseParameters(sidecar.port, request, "offline")).toEqual(want);
    expect(sidecar.requests.at(-1)!.body).toEqual(request);
  });
});

describe("analyzeOnSidecar", () => {
  it("sends the frames whole with the wire resistance and maps the answer unrounded", async () => {
    sidecar.route("/analyze", { json: analysisReply() });
    const answer = await analyzeOnSidecar(frames, sidecar.port, 50);
    expect(sidecar.requests[0]!.body).toEqual({ frames, recipe_params: { wire_resistance_ohm_per_m: 50 } });
    expect(sidecarToThwResult(answer!)).toEqual({
      k: 0.3506,
      uncertainty: 0.00123456,
      r2: 0.9987654,
      slope: 12.3456789,
      frameCount: 480,
      lnT: [0, 1, 2],
      dT: [0, 12.3, 24.7],
      fitLine: [{ x: 0, y: 0.1 }, { x: 2, y: 24.6 }],
      timeSeries: [{ x: 0, y: 25 }, { x: 0.01, y: 25.1 }, { x: 0.02, y: 25.2 }],
    });
  });

  // Free-form on purpose: each case breaks the answer in its own way.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  type Loose = any;
  const broken = (mutate: (d: Loose) => void) => {
    const reply = analysisReply();
    mutate(reply.data as Loose);
    return reply;
  };
  it.each([
    ["k missing", broken((d) => delete d.thermal_conductivity)],
    ["k a text", broken((d) => (d.thermal_conductivity = "0.3"))],
    ["R² null", broken((d) => (d.r_squared = null))],
    ["no plot data", broken((d) => delete d.plot_data)],
    ["no fit series", broken((d) => delete d.plot_data.fit)],
    ["unequal raw series", broken((d) => d.plot_data.raw.y.pop())],
    ["a null inside a series", broken((d) => (d.plot_data.time_series.y[1] = null))],
    ["ok false", { ok: false, data: analysisReply().data }],
  ])("a malformed answer (%s) is no answer", async (_n, json) => {
    sidecar.route("/analyze", { json });
    expect(await analyzeOnSidecar(frames, sidecar.port)).toBeNull();
  });
});

describe("generateAiReport", () => {
  const result = { k: 0.35, uncertainty: 0.001, r2: 0.999, slope: 12, frameCount: 2, lnT: [], dT: [], fitLine: [], timeSeries: [] };

  it("measure variant: sends the shown figures and reduced frames; shows the report", async () => {
    sidecar.route("/reports/generate", { json: { report: "line 1\nline 2" } });
    expect(await generateAiReport(sidecar.port, measureReportRequest(result, frames), "measure")).toEqual({
      text: "line 1\nline 2",
      toast: "reportOk",
      toastType: "success",
    });
    expect(sidecar.requests[0]!.body).toEqual({
      frames: [{ timestamp_ms: 0, temperature_c: 25 }, { timestamp_ms: 10, temperature_c: 25.5 }],
      result: { thermal_conductivity: 0.35, uncertainty: 0.001, r_squared: 0.999, slope: 12 },
    });
  });

  it("history variant carries the id and the stored result as it is", async () => {
    sidecar.route("/reports/generate", { json: { report: "r" } });
    await generateAiReport(sidecar.port, historyReportRequest("m-1", frames, { r_squared: 0.9, slope: 3 }), "history");
    expect(sidecar.requests[0]!.body).toMatchObject({ measurement_id: "m-1", result: { r_squared: 0.9, slope: 3 } });
  });

  it("a reply without a report is shown whole, indented", async () => {
    sidecar.route("/reports/generate", { json: { summary: "s", report: null } });
    const out = await generateAiReport(sidecar.port, measureReportRequest(result, []), "measure");
    expect(out.text).toBe('{\n  "summary": "s",\n  "report": null\n}');
  });

  it.each([
    ["measure", "서버 오류 404"],
    ["history", "서버 오류 404: AI 보고서 엔드포인트를 확인하세요."],
  ] as const)("an error status on the %s screen", async (variant, text) => {
    sidecar.route("/reports/generate", { status: 404, text: "nf" });
    expect(await generateAiReport(sidecar.port, measureReportRequest(result, []), variant)).toEqual({ text, toast: "reportFail", toastType: "error" });
  });

  it.each(["measure", "history"] as const)("unreachable (%s): the two-line text", async (variant) => {
    const out = await generateAiReport(await deadPort(), measureReportRequest(result, []), variant);
    expect(out.toast).toBe("sidecarFail");
    expect(out.text.split("\n")).toHaveLength(2);
    expect(out.text.startsWith("Python 사이드카에 연결할 수 없습니다.\n")).toBe(true);
  });

  it.each(["measure", "history"] as const)("no answer within the time limit (%s): says so, not that it cannot be reached", async (variant) => {
    sidecar.route("/reports/generate", "hang");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const pending = generateAiReport(sidecar.port, measureReportRequest(result, []), variant);
      // Let the request reach the server before the clock moves past the limit.
      await vi.waitFor(() => expect(sidecar.requests.some((r) => r.path === "/reports/generate")).toBe(true));
      await vi.advanceTimersByTimeAsync(SIDECAR_TIMEOUTS.report);
      expect(await pending).toEqual({ text: REPORT_TIMED_OUT[variant], toast: "reportFail", toastType: "error" });
      expect(REPORT_TIMED_OUT[variant]).toContain("120초");
    } finally {
      vi.useRealTimers();
    }
  });
});
