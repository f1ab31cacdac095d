import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { frame } from "../../analysis/fixtures";
import { analyzeThw, type Frame } from "../../analysis/thw";
import type { MeasurementSummary } from "../../analysis/week";
import { setTransport } from "../../bridge/bridge";
import { FakeTransport } from "../../bridge/fake-transport";
import { installFakeCanvas } from "../../charts/fake-canvas";
import type { RecordingContext } from "../../charts/recording-context";
import { FakeSidecar } from "../../sidecar/fake-sidecar";
import { fakeDownloads } from "../../test-support/fake-downloads";
import { renderWithProviders } from "../../test-support/render";
import { HistoryPage } from "./HistoryPage";

const ID_A = "0000019a-1b2c-4d3e-a123-019a1b2c3d4e";
const ID_B = "0000019a-1b2c-4d3f-a456-019a1b2c3d4f";

function row(over: Partial<MeasurementSummary> = {}): MeasurementSummary {
  return {
    id: ID_A,
    started_at: "2025-03-01T09:05:07Z",
    stopped_at: "2025-03-01T09:05:12Z",
    frame_count: 480,
    notes: null,
    thermal_conductivity: 0.3421,
    uncertainty: 0.0021,
    r_squared: 0.99912,
    ...over,
  };
}

const resultJson = (over: Record<string, unknown> = {}) =>
  JSON.stringify({ r_squared: 0.99912, slope: 12.345678, thermal_conductivity: 0.3421, uncertainty: 0.0021, ...over });

/** A THW-like temperature rise, one frame every 10 ms. */
function framesOf(count: number, rise = 12): Frame[] {
  return Array.from({ length: count }, (_, i) => frame(i, i * 10, 25 + (i === 0 ? 0 : rise * Math.log((i * 10) / 1000 + 1))));
}

let backend: FakeTransport;
let canvases: Map<HTMLCanvasElement, RecordingContext>;

beforeEach(() => {
  backend = new FakeTransport().reply("get_all_settings", { sidecar_port: "18000" }).reply("list_measurements", []);
  backend.reply("get_measurement_frames", []).reply("get_measurement_result", null);
  setTransport(backend);
  canvases = installFakeCanvas(600, 180);
});

async function mount() {
  const view = renderWithProviders(<HistoryPage />);
  await act(async () => {});
  return view;
}

const items = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>(".history-item")];
const detail = (c: HTMLElement) => c.querySelector<HTMLElement>(".history-detail")!;

/** Presses PNG and lets the page hand the image over and hear back. */
async function pressPng() {
  fireEvent.click(screen.getByText("🖼 PNG"));
  await act(async () => {});
}

async function select(c: HTMLElement, index: number) {
  fireEvent.click(items(c)[index]!);
  await act(async () => {});
}

/** Titles of the charts the detail shows. */
const chartTitles = (c: HTMLElement) => [...detail(c).querySelectorAll(".chart-title")].map((e) => e.textContent);

describe("HistoryPage list and statistics", () => {
  it("an empty database: both views say so, the detail shows its placeholder", async () => {
    const { container } = await mount();
    expect(container.querySelector(".history-empty")!.textContent).toBe("저장된 측정 기록 없음");
    expect(detail(container).textContent).toBe("← 왼쪽에서 측정 기록을 선택하세요");
    fireEvent.click(screen.getByText("통계"));
    expect(container.querySelector(".history-stats-panel")!.textContent).toBe("분석된 측정 기록 없음");
    expect(screen.getByText("통계").className).toBe("btn-sm active");
    expect(screen.getByText("목록").className).toBe("btn-sm");
  });

  it("a list that cannot be read shows as empty", async () => {
    backend.refuse("list_measurements", "database is locked");
    const { container } = await mount();
    expect(container.querySelector(".history-empty")!.textContent).toBe("저장된 측정 기록 없음");
  });

  it("rows: time as stored, λ, grade bar and badge by R², meta line", async () => {
    backend.reply("list_measurements", [
      row({ id: "good", r_squared: 0.998 }),
      row({ id: "warn", r_squared: 0.99, started_at: "2025-03-01 09:05:07" }),
      row({ id: "bad", r_squared: 0.98999, thermal_conductivity: 12.5 }),
      row({ id: "none", r_squared: null, thermal_conductivity: null, uncertainty: null, frame_count: 0 }),
    ]);
    const { container } = await mount();
    const shown = items(container).map((el) => ({
      date: el.querySelector(".history-item-date")!.textContent,
      k: el.querySelector(".history-item-k")!.textContent,
      bar: el.querySelector(".history-quality-bar")?.className ?? null,
      meta: el.querySelector(".history-item-meta")!.textContent,
    }));
    expect(shown).toEqual([
      { date: "2025-03-01 09:05:07", k: "0.3421 W/m·K✅", bar: "history-quality-bar q-good", meta: "480 프레임 · R²=0.9980" },
      { date: "2025-03-01 09:05:07", k: "0.3421 W/m·K⚠️", bar: "history-quality-bar q-warn", meta: "480 프레임 · R²=0.9900" },
      { date: "2025-03-01 09:05:07", k: "12.5000 W/m·K❌", bar: "history-quality-bar q-bad", meta: "480 프레임 · R²=0.9900" },
      { date: "2025-03-01 09:05:07", k: "분석 없음", bar: null, meta: "0 프레임" },
    ]);
    expect(items(container)[3]!.querySelector(".k-none")).not.toBeNull();
    expect(items(container)[3]!.querySelector(".quality-badge")).toBeNull();
    expect(screen.getAllByTitle("삭제")).toHaveLength(4);
  });

  it("statistics of several values: figures, CV colour, outliers, an 8-bin histogram", async () => {
    const ks = [0.34, 0.341, 0.342, 0.339, 0.34, 0.341, 0.342, 0.34, 0.341, 0.339, 0.34, 0.5];
    backend.reply("list_measurements", [...ks.map((k, i) => row({ id: `m${i}`, thermal_conductivity: k })), row({ id: "x", thermal_conductivity: null })]);
    const { container } = await mount();
    fireEvent.click(screen.getByText("통계"));
    const rows = [...container.querySelectorAll(".stats-row")].map((r) => [r.children[0]!.textContent, r.children[1]!.textContent]);
    expect(rows.map((r) => r[0])).toEqual(["측정 건수", "평균 λ", "표준편차", "CV", "95% CI", "최솟값", "최댓값", "이상치 (z>2.5)"]);
    expect(rows[0]![1]).toBe("12");
    expect(rows[1]![1]).toBe("0.3538 W/m·K");
    expect(rows[5]![1]).toBe("0.3390");
    expect(rows[6]![1]).toBe("0.5000");
    expect(rows[7]![1]).toBe("1건");
    // CV ≈ 13 % → the warning colour of the second accent.
    const cv = container.querySelectorAll<HTMLElement>(".stats-value")[3]!;
    expect(cv.textContent).toMatch(/^\d+\.\d\d%$/);
    expect(cv.style.color).toBe("var(--accent2)");
    const bins = [...container.querySelectorAll(".histogram-row")];
    expect(bins).toHaveLength(8);
    expect(bins[0]!.querySelector(".histogram-label")!.textContent).toBe("0.3390");
    expect(bins[0]!.querySelector(".histogram-count")!.textContent).toBe("11");
    expect(bins[0]!.querySelector<HTMLElement>(".histogram-fill")!.style.width).toBe("100%");
    expect(bins[7]!.querySelector(".histogram-count")!.textContent).toBe("1");
    expect(container.querySelector(".histogram-title")!.textContent).toBe("λ 분포 (W/m·K)");
  });

  it("statistics of one value: n 1, no spread (CV green), min = max = mean, no histogram rows", async () => {
    backend.reply("list_measurements", [row({ thermal_conductivity: 0.5 }), row({ id: "x", thermal_conductivity: null })]);
    const { container } = await mount();
    fireEvent.click(screen.getByText("통계"));
    const values = [...container.querySelectorAll<HTMLElement>(".stats-value")];
    expect(values.map((v) => v.textContent)).toEqual(["1", "0.5000 W/m·K", "0.0000", "0.00%", "±0.0000", "0.5000", "0.5000"]);
    expect(values[3]!.style.color).toBe("var(--green)");
    expect(container.querySelectorAll(".histogram-row")).toHaveLength(0);
  });

  it("a huge stored λ: figures that overflow show —, without colour; the finite ones as numbers", async () => {
    // 1e308 is a finite REAL that another program may have stored; an infinite one arrives as null.
    const ks = [1e308, ...Array.from({ length: 11 }, () => 0.34)];
    backend.reply("list_measurements", [...ks.map((k, i) => row({ id: `m${i}`, thermal_conductivity: k })), row({ id: "inf", thermal_conductivity: null })]);
    const { container } = await mount();
    fireEvent.click(screen.getByText("통계"));
    const values = [...container.querySelectorAll<HTMLElement>(".stats-value")];
    // The squared deviations overflow: std, CV and the interval are no figures. No outlier can be
    // told against an infinite deviation, so that row stays away.
    expect(values.map((v) => v.textContent)).toEqual(["12", "8.3333e+306 W/m·K", "—", "—", "—", "0.3400", "1.0000e+308"]);
    expect(values[3]!.style.color).toBe("");
    expect(container.textContent).not.toMatch(/Infinity|NaN/);
  });

  it("switching views keeps the selection and the detail; nothing is reloaded", async () => {
    backend.reply("list_measurements", [row()]).reply("get_measurement_result", resultJson());
    const { container } = await mount();
    await select(container, 0);
    const before = backend.calls.length;
    fireEvent.click(screen.getByText("통계"));
    fireEvent.click(screen.getByText("목록"));
    expect(backend.calls.length).toBe(before);
    expect(items(container)[0]!.className).toBe("history-item selected");
    expect(detail(container).querySelector(".detail-k-value")!.textContent).toBe("0.3421");
  });
});

describe("HistoryPage detail", () => {
  it("a selected analysed measurement: dates, buttons, banner, stored figures, both charts", async () => {
    backend.reply("list_measurements", [row()]).reply("get_measurement_frames", framesOf(60));
    backend.reply("get_measurement_result", resultJson({ thermal_conductivity: 0.34219, slope: 12.3456789 }));
    const { container } = await mount();
    await select(container, 0);
    expect(backend.callsOf("get_measurement_frames")).toEqual([{ measurementId: ID_A }]);
    expect(backend.callsOf("get_measurement_result")).toEqual([{ measurementId: ID_A }]);
    const d = detail(container);
    expect(d.querySelector(".detail-date")!.textContent).toBe("2025-03-01 09:05:07");
    expect(d.querySelector(".detail-meta")!.textContent).toBe("종료: 2025-03-01 09:05:12");
    expect([...d.querySelectorAll(".detail-actions button")].map((b) => b.textContent)).toEqual(["📄 CSV", "🖼 PNG", "🤖 AI 보고서"]);
    const banner = d.querySelector(".quality-banner")!;
    expect(banner.className).toBe("quality-banner q-good");
    expect(banner.textContent).toBe("✅ 측정 품질: 우수— R² ≥ 0.998, 신뢰할 수 있는 결과");
    expect(d.querySelector(".detail-k")!.textContent).toBe("열전도도0.3422 W/m·K± 0.0021");
    expect([...d.querySelectorAll(".detail-stat")].map((s) => s.textContent)).toEqual(["R²0.99912", "기울기12.345679 °C", "프레임480 개"]);
    expect(chartTitles(container)).toEqual(["온도 시계열 T(t)", "ΔT vs ln(t) — 회귀 분석"]);
    const [temp, regress] = [...d.querySelectorAll("canvas")].map((c) => canvases.get(c as HTMLCanvasElement)!);
    expect(temp!.paths.find((p) => p.strokeStyle === "#4FC3F7")!.points).toHaveLength(60);
    // The regression chart carries its dashed fit line of 80 points.
    expect(regress!.paths.find((p) => p.strokeStyle === "#FF7043")!.points).toHaveLength(80);
    expect(temp!.texts.map((x) => x.text)).toContain("온도 (°C)");
    expect(regress!.texts.map((x) => x.text)).toContain("ΔT (°C)");
  });

  it("stored temperatures that are infinite (null on the wire) are left out of both charts, not drawn at 0", async () => {
    const frames: Frame[] = framesOf(60);
    const holes = [0, 20, 41];
    for (const i of holes) frames[i] = { ...frames[i]!, temperature_c: null as unknown as number };
    backend.reply("list_measurements", [row({ frame_count: 60 })]).reply("get_measurement_frames", frames);
    const { container } = await mount();
    await select(container, 0);
    const [temp, regress] = [...detail(container).querySelectorAll("canvas")].map((c) => canvases.get(c as HTMLCanvasElement)!);
    const axis = (ctx: RecordingContext) => ctx.texts.filter((x) => x.align === "right").map((x) => Number(x.text));
    expect(temp!.paths.find((p) => p.strokeStyle === "#4FC3F7")!.points).toHaveLength(57);
    // The temperatures run from 25.12 (frame 1, the first there is) to 25 + 12·ln 1.59: no 0 °C.
    expect(Math.min(...axis(temp!))).toBeCloseTo(25 + 12 * Math.log(1.01), 2);
    expect(Math.max(...axis(temp!))).toBeCloseTo(25 + 12 * Math.log(1.59), 2);
    // ΔT from that first temperature: nothing near −25 °C, and every point inside the plot.
    const line = regress!.paths.find((p) => p.strokeStyle === "#4FC3F7")!;
    // Frames 2 to 59 are later than 10 ms; two of them have no temperature.
    expect(line.points).toHaveLength(56);
    const kept = analyzeThw(frames.filter((_f, i) => !holes.includes(i)));
    expect(Math.min(...axis(regress!))).toBeCloseTo(Math.min(...kept.dT, ...kept.fitLine.map((p) => p.y)), 2);
    expect(Math.min(...axis(regress!))).toBeGreaterThan(-5);
    expect(line.points.every(([x, y]) => x >= 52 && x <= 600 - 16 && y >= 16 && y <= 180 - 32)).toBe(true);
  });

  it.each([
    { frames: 0, charts: [], emptyText: false },
    { frames: 1, charts: ["온도 시계열 T(t)"], emptyText: true },
    { frames: 9, charts: ["온도 시계열 T(t)"], emptyText: false },
    { frames: 10, charts: ["온도 시계열 T(t)", "ΔT vs ln(t) — 회귀 분석"], emptyText: false },
  ])("$frames stored frames → charts $charts", async ({ frames, charts, emptyText }) => {
    backend.reply("list_measurements", [row({ frame_count: frames })]).reply("get_measurement_frames", framesOf(frames));
    const { container } = await mount();
    await select(container, 0);
    expect(chartTitles(container)).toEqual(charts);
    const first = detail(container).querySelector("canvas");
    if (first) expect(canvases.get(first)!.texts.some((x) => x.text === "데이터 수집 중...")).toBe(emptyText);
  });

  it("a measurement without result: no result block, no AI button, CSV and PNG there; no stop time", async () => {
    backend.reply("list_measurements", [row({ stopped_at: null, thermal_conductivity: null, r_squared: null })]);
    const { container } = await mount();
    await select(container, 0);
    const d = detail(container);
    expect(d.querySelector(".detail-result")).toBeNull();
    expect([...d.querySelectorAll(".detail-actions button")].map((b) => b.textContent)).toEqual(["📄 CSV", "🖼 PNG"]);
    expect(d.querySelector(".detail-meta")).toBeNull();
  });

  it.each([
    { stored: "5", block: false },
    { stored: "[]", block: false },
    { stored: '"x"', block: false },
    { stored: "bad", block: false },
    { stored: "", block: false },
    { stored: "null", block: false },
    { stored: "{}", block: true },
    { stored: resultJson({ thermal_conductivity: null, r_squared: null, slope: "12", uncertainty: null }), block: true },
  ])("stored result $stored: no crash; a missing figure shows —", async ({ stored, block }) => {
    backend.reply("list_measurements", [row()]).reply("get_measurement_result", stored).reply("get_measurement_frames", framesOf(12));
    const { container } = await mount();
    await select(container, 0);
    const d = detail(container);
    expect(d.querySelector(".detail-date")!.textContent).toBe("2025-03-01 09:05:07");
    expect(chartTitles(container)).toHaveLength(2);
    expect(d.querySelector(".btn-ai-report") !== null).toBe(block);
    if (!block) {
      expect(d.querySelector(".detail-result")).toBeNull();
      return;
    }
    // No finite R²: no grade and no banner; every figure a dash.
    expect(d.querySelector(".quality-banner")).toBeNull();
    expect(d.querySelector(".detail-k")!.textContent).toBe("열전도도— W/m·K± —");
    expect([...d.querySelectorAll(".detail-stat")].map((s) => s.textContent)).toEqual(["R²—", "기울기— °C", "프레임480 개"]);
  });

  it.each([
    { r2: 0.99, cls: "q-warn", text: "⚠️ 측정 품질: 주의— R² 0.990~0.998, 측정 환경 점검 권장" },
    { r2: 0.98999, cls: "q-bad", text: "❌ 측정 품질: 불량— R² < 0.990, 측정 조건 재확인 권장" },
  ])("banner for R² $r2", async ({ r2, cls, text }) => {
    backend.reply("list_measurements", [row({ r_squared: r2 })]).reply("get_measurement_result", resultJson({ r_squared: r2 }));
    const { container } = await mount();
    await select(container, 0);
    const banner = detail(container).querySelector(".quality-banner")!;
    expect(banner.className).toBe(`quality-banner ${cls}`);
    expect(banner.textContent).toBe(text);
  });

  it("a rejected frames or result request: the detail without charts or without result", async () => {
    backend.reply("list_measurements", [row()]).refuse("get_measurement_frames", "boom").reply("get_measurement_result", resultJson());
    const { container } = await mount();
    await select(container, 0);
    expect(chartTitles(container)).toEqual([]);
    expect(detail(container).querySelector(".detail-result")).not.toBeNull();
    backend.reply("get_measurement_frames", framesOf(20)).refuse("get_measurement_result", "boom");
    await select(container, 0);
    expect(chartTitles(container)).toHaveLength(2);
    expect(detail(container).querySelector(".detail-result")).toBeNull();
    expect(items(container)[0]!.className).toBe("history-item selected");
  });

  it("a quick second click: A's late replies never show under B", async () => {
    backend.reply("list_measurements", [row({ id: ID_A }), row({ id: ID_B, started_at: "2025-03-02T10:00:00Z" })]);
    const frames = backend.defer("get_measurement_frames");
    const results = backend.defer("get_measurement_result");
    const { container } = await mount();
    await select(container, 0);
    await select(container, 1);
    expect(frames.count).toBe(2);
    // B answers first, then A.
    await act(async () => {
      frames.resolve(1, framesOf(30));
      results.resolve(1, resultJson({ thermal_conductivity: 0.045 }));
    });
    await act(async () => {
      frames.resolve(0, framesOf(70));
      results.resolve(0, resultJson({ thermal_conductivity: 12.5 }));
    });
    const d = detail(container);
    expect(d.querySelector(".detail-date")!.textContent).toBe("2025-03-02 10:00:00");
    expect(d.querySelector(".detail-k-value")!.textContent).toBe("0.0450");
    const temp = canvases.get(d.querySelector("canvas")!)!;
    expect(temp.paths.filter((p) => p.strokeStyle === "#4FC3F7").at(-1)!.points).toHaveLength(30);
  });

  it("while a selection's data is on its way nothing of the previous one is shown, and PNG has no chart", async () => {
    backend.reply("list_measurements", [row({ id: ID_A }), row({ id: ID_B })]).reply("get_measurement_frames", framesOf(20));
    backend.reply("get_measurement_result", resultJson());
    const { container } = await mount();
    await select(container, 0);
    expect(chartTitles(container)).toHaveLength(2);
    backend.defer("get_measurement_frames");
    await select(container, 1);
    expect(chartTitles(container)).toEqual([]);
    expect(detail(container).querySelector(".detail-result")).toBeNull();
    fireEvent.click(screen.getByText("🖼 PNG"));
    expect(detail(container).querySelector(".export-msg")!.textContent).toBe("차트 없음");
  });
});

describe("HistoryPage exports", () => {
  it("CSV: exporting mark, then the path and a success toast; a rejection shows the error", async () => {
    backend.reply("list_measurements", [row()]);
    const exports = backend.defer("export_csv");
    const { container } = await mount();
    await select(container, 0);
    fireEvent.click(screen.getByText("📄 CSV"));
    await act(async () => {});
    const button = detail(container).querySelector<HTMLButtonElement>(".btn-csv")!;
    expect(button.textContent).toBe("내보내는 중...");
    expect(button.disabled).toBe(true);
    expect(exports.args(0)).toEqual({ measurementId: ID_A });
    await act(async () => exports.resolve(0, `/home/u/Documents/Kalvex/kalvex_${ID_A}.csv`));
    expect(detail(container).querySelector(".export-msg")!.textContent).toBe(`저장됨: /home/u/Documents/Kalvex/kalvex_${ID_A}.csv`);
    expect(screen.getByText("CSV 내보내기 완료").closest(".toast")!.className).toContain("toast-success");
    expect(button.textContent).toBe("📄 CSV");

    fireEvent.click(button);
    await act(async () => {});
    await act(async () => exports.reject(1, "Permission denied"));
    expect(detail(container).querySelector(".export-msg")!.textContent).toBe("오류: Permission denied");
    expect(screen.getByText("CSV 내보내기 실패").closest(".toast")!.className).toContain("toast-error");
    expect(button.disabled).toBe(false);
  });

  it("a CSV reply that arrives after another row was selected shows no message under it", async () => {
    backend.reply("list_measurements", [row({ id: ID_A }), row({ id: ID_B })]);
    const exports = backend.defer("export_csv");
    const { container } = await mount();
    await select(container, 0);
    fireEvent.click(screen.getByText("📄 CSV"));
    await select(container, 1);
    await act(async () => exports.resolve(0, "/x/a.csv"));
    expect(detail(container).querySelector(".export-msg")).toBeNull();
    expect(screen.getByText("CSV 내보내기 완료")).toBeTruthy();
  });

  it("PNG: the temperature chart's canvas as a download named after the whole id; no frames → 차트 없음", async () => {
    backend.reply("list_measurements", [row({ id: ID_A }), row({ id: ID_B })]).reply("get_measurement_frames", framesOf(5));
    const drawn: HTMLCanvasElement[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation(function (this: HTMLCanvasElement, done: BlobCallback, type?: string) {
      drawn.push(this);
      done(new Blob(["png"], { type }));
    });
    const downloads = fakeDownloads(backend);
    const { container } = await mount();
    await select(container, 0);
    await pressPng();
    await pressPng();
    expect(drawn[0]).toBe(detail(container).querySelector("canvas"));
    expect(downloads.names()).toEqual([`kalvex_${ID_A}.png`, `kalvex_${ID_A}.png`]);
    expect(downloads.handed[0]!.blob!.type).toBe("image/png");
    expect(detail(container).querySelector(".export-msg")!.textContent).toBe("PNG 다운로드 완료");

    await select(container, 1);
    expect(detail(container).querySelector(".export-msg")).toBeNull();
    await pressPng();
    expect(downloads.names().at(-1)).toBe(`kalvex_${ID_B}.png`);

    backend.reply("get_measurement_frames", []);
    await select(container, 0);
    await pressPng();
    expect(detail(container).querySelector(".export-msg")!.textContent).toBe("차트 없음");
    expect(downloads.handed).toHaveLength(3);
  });

  it("PNG: done is said only once the window has saved the file, only under its own measurement; a failure says why", async () => {
    backend.reply("list_measurements", [row({ id: ID_A }), row({ id: ID_B })]).reply("get_measurement_frames", framesOf(5));
    // The engine encodes later; the test decides when, and whether it succeeds.
    const pending: BlobCallback[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done: BlobCallback) => {
      pending.push(done);
    });
    const downloads = fakeDownloads(backend);
    downloads.hold = true;
    const { container } = await mount();
    await select(container, 0);
    const message = () => detail(container).querySelector(".export-msg")?.textContent ?? null;
    const encoded = async (i: number) => {
      await act(async () => pending[i]!(new Blob(["png"], { type: "image/png" })));
    };

    await pressPng();
    expect(message()).toBeNull();
    // An image that could not be encoded is no download.
    act(() => pending[0]!(null));
    await act(async () => {});
    expect(downloads.handed).toEqual([]);
    expect(message()).toBeNull();

    // Handed over is not saved: nothing is said until the window has said how it ended.
    await pressPng();
    await encoded(1);
    expect(downloads.names()).toEqual([`kalvex_${ID_A}.png`]);
    expect(message()).toBeNull();
    await act(async () => downloads.end(0));
    expect(message()).toBe("PNG 다운로드 완료");

    await pressPng();
    await encoded(2);
    await act(async () => downloads.end(1, "the download folder /home/u/Downloads cannot be created: File exists"));
    expect(message()).toBe("PNG 저장 실패: the download folder /home/u/Downloads cannot be created: File exists");
    // The page stops listening once it has its answer.
    expect(backend.listening()).toEqual([]);

    // Saved after another row was selected: nothing under that one.
    await pressPng();
    await encoded(3);
    await select(container, 1);
    await act(async () => downloads.end(2));
    expect(message()).toBeNull();
  });

  it("PNG pressed while the frames are on their way says 차트 없음 until the chart arrives", async () => {
    backend.reply("list_measurements", [row({ id: ID_A }), row({ id: ID_B })]);
    const frames = backend.defer("get_measurement_frames");
    vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done: BlobCallback, type?: string) => {
      done(new Blob(["png"], { type }));
    });
    const downloads = fakeDownloads(backend);
    const { container } = await mount();
    const message = () => detail(container).querySelector(".export-msg")?.textContent ?? null;
    await select(container, 0);
    await pressPng();
    expect(message()).toBe("차트 없음");
    await act(async () => frames.resolve(0, framesOf(200)));
    expect(chartTitles(container)).toContain("온도 시계열 T(t)");
    expect(message()).toBeNull();
    await pressPng();
    expect(message()).toBe("PNG 다운로드 완료");
    expect(downloads.names()).toEqual([`kalvex_${ID_A}.png`]);

    // A measurement without frames still has no chart once its reply is in.
    await select(container, 1);
    await pressPng();
    await act(async () => frames.resolve(1, []));
    expect(message()).toBe("차트 없음");
  });
});

describe("HistoryPage deletion", () => {
  it("cancel keeps everything; accept deletes, reloads, clears the selection of another row, toasts", async () => {
    let listed = [row({ id: ID_A }), row({ id: ID_B })];
    backend.on("list_measurements", () => listed).on("delete_measurement", ({ measurementId }) => {
      listed = listed.filter((r) => r.id !== measurementId);
      return null;
    });
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const { container } = await mount();
    await select(container, 0);
    fireEvent.click(items(container)[1]!.querySelector(".history-delete")!);
    await act(async () => {});
    expect(confirm).toHaveBeenCalledWith("이 측정 기록을 삭제할까요?");
    expect(backend.callsOf("delete_measurement")).toEqual([]);
    // The delete button does not select its row.
    expect(items(container)[0]!.className).toBe("history-item selected");

    confirm.mockReturnValue(true);
    fireEvent.click(items(container)[1]!.querySelector(".history-delete")!);
    await act(async () => {});
    expect(backend.callsOf("delete_measurement")).toEqual([{ measurementId: ID_B }]);
    expect(items(container).map((el) => el.dataset.id)).toEqual([ID_A]);
    expect(container.querySelector(".history-item.selected")).toBeNull();
    expect(detail(container).textContent).toBe("← 왼쪽에서 측정 기록을 선택하세요");
    expect(screen.getByText("측정 기록 삭제됨").closest(".toast")!.className).toContain("toast-info");
  });

  it("a failed deletion goes to the console, reloads the list and shows no toast", async () => {
    backend.reply("list_measurements", [row()]).refuse("delete_measurement", "disk I/O error");
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await mount();
    await select(container, 0);
    fireEvent.click(container.querySelector(".history-delete")!);
    await act(async () => {});
    expect(logged).toHaveBeenCalledWith("delete_measurement:", "disk I/O error");
    expect(backend.callsOf("list_measurements")).toHaveLength(2);
    expect(container.querySelector(".history-item.selected")).toBeNull();
    expect(container.querySelector(".toast")).toBeNull();
  });

  it("the refresh button reloads and clears the selection", async () => {
    backend.reply("list_measurements", [row()]);
    const { container } = await mount();
    await select(container, 0);
    fireEvent.click(screen.getByTitle("새로고침"));
    await act(async () => {});
    expect(backend.callsOf("list_measurements")).toHaveLength(2);
    expect(container.querySelector(".history-placeholder")).not.toBeNull();
  });
});

describe("HistoryPage AI report", () => {
  let sidecar: FakeSidecar;
  beforeEach(async () => {
    sidecar = await new FakeSidecar().start();
  });
  afterEach(async () => {
    await sidecar.stop();
  });

  async function mountWithResult(stored = resultJson()) {
    backend.reply("get_all_settings", { sidecar_port: String(sidecar.port) }).reply("list_measurements", [row()]);
    backend.reply("get_measurement_frames", [frame(0, 0, 25), frame(1, 10, 25.5)]).reply("get_measurement_result", stored);
    const view = await mount();
    await select(view.container, 0);
    return view;
  }

  it("sends the history form to the configured port and shows the report; overlay click closes", async () => {
    sidecar.route("/reports/generate", { json: { report: "λ는 0.3421 W/m·K입니다." } });
    const stored = '{"r_squared":0.99912,"slope":12.3,"thermal_conductivity":0.3421,"uncertainty":null,"extra":"kept"}';
    await mountWithResult(stored);
    fireEvent.click(screen.getByText("🤖 AI 보고서"));
    expect(screen.getByText("보고서 생성 중...")).toBeTruthy();
    expect(await screen.findByText("λ는 0.3421 W/m·K입니다.")).toBeTruthy();
    expect(screen.getByText("보고서 생성 완료")).toBeTruthy();
    expect(sidecar.requests[0]!.body).toEqual({
      measurement_id: ID_A,
      frames: [
        { timestamp_ms: 0, temperature_c: 25 },
        { timestamp_ms: 10, temperature_c: 25.5 },
      ],
      result: JSON.parse(stored),
    });
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("🤖 AI 분석 보고서")).toBeTruthy();
    fireEvent.click(dialog);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(document.querySelector(".report-modal-overlay")!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("only the latest request's reply counts: an earlier late one neither overwrites it nor ends the loading", async () => {
    let sendFirst = () => {};
    let sendSecond = () => {};
    const first = new Promise<void>((resolve) => (sendFirst = resolve));
    const second = new Promise<void>((resolve) => (sendSecond = resolve));
    sidecar.route("/reports/generate", { json: { report: "first" }, until: first });
    await mountWithResult();
    fireEvent.click(screen.getByText("🤖 AI 보고서"));
    await waitFor(() => expect(sidecar.requests).toHaveLength(1));
    fireEvent.click(screen.getByText("닫기"));
    sidecar.route("/reports/generate", { json: { report: "second" }, until: second });
    fireEvent.click(screen.getByText("🤖 AI 보고서"));
    await waitFor(() => expect(sidecar.requests).toHaveLength(2));
    // The first reply comes and goes while the second is held back: the dialog still waits.
    sendFirst();
    await act(() => new Promise((r) => setTimeout(r, 500)));
    expect(screen.getByText("보고서 생성 중...")).toBeTruthy();
    expect(screen.queryByText("first")).toBeNull();
    expect(screen.queryByText("보고서 생성 완료")).toBeNull();
    sendSecond();
    expect(await screen.findByText("second")).toBeTruthy();
    expect(screen.getAllByText("보고서 생성 완료")).toHaveLength(1);
  });

  it("a sidecar that answers 404 or is not running: the history texts in the dialog", async () => {
    sidecar.route("/reports/generate", { status: 404, json: { detail: "Not Found" } });
    await mountWithResult();
    fireEvent.click(screen.getByText("🤖 AI 보고서"));
    expect(await screen.findByText("서버 오류 404: AI 보고서 엔드포인트를 확인하세요.")).toBeTruthy();
    expect(screen.getByText("보고서 생성 실패")).toBeTruthy();
    fireEvent.click(screen.getByText("닫기"));
    await sidecar.stop();
    fireEvent.click(screen.getByText("🤖 AI 보고서"));
    expect(await screen.findByText(/사이드카가 실행 중인지 확인하고/)).toBeTruthy();
    expect(screen.getByText("사이드카 연결 실패")).toBeTruthy();
  });
});
