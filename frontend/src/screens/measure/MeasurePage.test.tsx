import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge/bridge";
import { installFakeCanvas } from "../../charts/fake-canvas";
import type { RecordingContext } from "../../charts/recording-context";
import { analysisReply, FakeSidecar } from "../../sidecar/fake-sidecar";
import { DemoBackend } from "./demo-backend";
import { withProviders } from "../../test-support/render";
import { renderMeasurePage } from "./render-measure";

let backend: DemoBackend;
let canvases: Map<HTMLCanvasElement, RecordingContext>;

beforeEach(() => {
  vi.useFakeTimers();
  backend = new DemoBackend();
  // No usable port: every sidecar request fails at once, without the network.
  backend.settings.sidecar_port = "abc";
  backend.sendsReady = false;
  setTransport(backend);
  canvases = installFakeCanvas();
});
afterEach(() => {
  vi.useRealTimers();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function mount() {
  const view = renderMeasurePage();
  await advance(0);
  return view;
}

const stepStatus = (container: HTMLElement) =>
  [...container.querySelectorAll(".step-item")].map((el) => el.className.replace("step-item ", ""));

function chartLine(canvas: Element): [number, number][] {
  const ctx = canvases.get(canvas as HTMLCanvasElement)!;
  const paths = ctx.paths.filter((p) => p.strokeStyle === "#4FC3F7");
  return paths.at(-1)?.points ?? [];
}

describe("MeasurePage", () => {
  it("launch screen: one button per scenario, selection, the disabled real-instrument button", async () => {
    const { container } = await mount();
    const buttons = [...container.querySelectorAll(".scenario-btn")];
    expect(buttons.map((b) => b.textContent)).toEqual([
      "에폭시 복합재λ ≈ 0.342 W/m·K",
      "알루미늄 복합재λ ≈ 12.5 W/m·K",
      "에어로겔λ ≈ 0.045 W/m·K",
    ]);
    expect(buttons[0]!.classList.contains("selected")).toBe(true);
    fireEvent.click(buttons[2]!);
    expect(container.querySelector(".scenario-btn.selected")!.textContent).toContain("에어로겔");
    expect(screen.getByText("🔌 실제 장비 연결")).toHaveProperty("disabled", true);
    expect(container.querySelector(".logo")!.textContent).toBe("Kalvex");
  });

  it("with no scenarios the demo button is disabled and a click does nothing", async () => {
    backend.refuse("get_scenarios", "boom");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await mount();
    const demo = container.querySelector(".btn-demo") as HTMLButtonElement;
    expect(demo.disabled).toBe(true);
    fireEvent.click(demo);
    await advance(1000);
    expect(backend.commands()).not.toContain("start_demo");
    expect(container.querySelector(".scenario-btn")).toBeNull();
  });

  it("a whole run: steps, progress, live readings and chart, result with deviation, save toast, report, reset", async () => {
    const { container } = await mount();
    fireEvent.click(container.querySelector(".btn-demo")!);
    await advance(0);
    expect(container.querySelector(".measure-header")!.textContent).toContain("에폭시 복합재");
    expect(stepStatus(container)).toEqual(["step-active", "step-pending", "step-pending", "step-pending", "step-pending", "step-pending"]);
    // The live chart waits for data.
    expect(canvases.get(container.querySelector("canvas")!)!.texts.at(-1)!.text).toBe("데이터 수집 중...");

    await advance(800);
    expect(stepStatus(container).slice(0, 2)).toEqual(["step-done", "step-active"]);
    act(() => backend.emit("warmup:progress", 45));
    expect((container.querySelector(".step-progress-fill") as HTMLElement).style.width).toBe("45%");

    await advance(14_000);
    expect(stepStatus(container)[2]).toBe("step-active");
    act(() => backend.emit("calibration:progress", 75));
    expect((container.querySelector(".step-progress-fill") as HTMLElement).style.width).toBe("75%");

    await advance(8_000);
    expect(stepStatus(container)[3]).toBe("step-active");
    expect(container.querySelector(".live-dot")!.textContent).toBe("● 실시간");
    const frames = backend.frames;
    act(() => {
      for (const f of frames.slice(0, 200)) backend.emit("measurement:frame", f);
    });
    await advance(1_000);
    const readings = [...container.querySelectorAll(".reading-value")].map((e) => e.textContent);
    const last = frames[199]!;
    expect(readings).toEqual([
      `${last.temperature_c.toFixed(3)} °C`,
      `${last.current_ma.toFixed(1)} mA`,
      `${last.voltage_mv.toFixed(1)} mV`,
      expect.stringMatching(/^1\.\d s$/),
      "200",
    ]);
    expect(chartLine(container.querySelector("canvas")!)).toHaveLength(200);

    await advance(4_000);
    // analyzing: the result shows while the 400 ms settle has not ended
    await advance(400);
    expect(container.querySelector(".result-panel")).not.toBeNull();
    await advance(0);
    expect(stepStatus(container)).toEqual(["step-done", "step-done", "step-done", "step-done", "step-done", "step-active"]);
    const k = Number(container.querySelector(".result-k")!.textContent!.split(" ")[0]);
    expect(Math.abs(k / 0.342 - 1)).toBeLessThan(0.03);
    const rows = [...container.querySelectorAll(".result-row")].map((r) => r.textContent);
    expect(rows[3]).toBe("분석 엔진내장 엔진 (TypeScript)");
    expect(rows[4]).toBe(`참값 대비 편차${((k / 0.342 - 1) * 100).toFixed(2)}%`);
    expect(container.querySelector(".result-row.highlight")!.textContent).toContain("참값 대비 편차");
    expect(screen.getByText("측정 저장됨")).toBeTruthy();
    expect(backend.callsOf("save_current_measurement")[0]!.payload).toMatchObject({ algorithm_version: "1.0.0-ts" });
    const regression = container.querySelectorAll("canvas")[1]!;
    expect(canvases.get(regression as HTMLCanvasElement)!.paths.some((p) => p.strokeStyle === "#FF7043")).toBe(true);

    // The report: no sidecar, so the two-line text and its toast.
    fireEvent.click(container.querySelector(".btn-ai-report")!);
    await advance(0);
    expect(container.querySelector(".report-text")!.textContent).toBe(
      "Python 사이드카에 연결할 수 없습니다.\n포트 설정(설정 > Python 사이드카)을 점검하세요.",
    );
    expect(screen.getByText("사이드카 연결 실패")).toBeTruthy();
    fireEvent.click(container.querySelector(".report-modal")!);
    expect(container.querySelector(".report-modal")).not.toBeNull();
    fireEvent.click(container.querySelector(".report-modal-overlay")!);
    expect(container.querySelector(".report-modal")).toBeNull();

    fireEvent.click(container.querySelector(".btn-reset")!);
    await advance(0);
    expect(backend.commands().at(-1)).toBe("reset_session");
    expect(container.querySelector(".scenario-btn.selected")!.textContent).toContain("에폭시 복합재");
  });

  it("a sidecar answer: its figures, the Python engine row and a deviation of 2.51 % for 0.3506", async () => {
    const sidecar = await new FakeSidecar().route("/analyze", { json: analysisReply(0.3506) }).start();
    try {
      backend.settings.sidecar_port = String(sidecar.port);
      const { container } = await mount();
      fireEvent.click(container.querySelector(".btn-demo")!);
      await advance(30_000);
      await act(() =>
        vi.waitFor(() => expect(container.querySelector(".result-k")?.textContent).toBe("0.3506 W/m·K"), { timeout: 15_000, interval: 20 }),
      );
      const rows = [...container.querySelectorAll(".result-row")].map((r) => r.textContent);
      expect(rows).toEqual([
        "결정계수 R²0.99877",
        "데이터 포인트480",
        "기울기12.345679 °C",
        "분석 엔진Python (scipy)",
        "참값 대비 편차2.51%",
      ]);
      expect(container.querySelector(".result-u")!.textContent).toBe("± 0.0012");
      await act(() => vi.waitFor(() => expect(backend.callsOf("save_current_measurement")).toHaveLength(1), { timeout: 15_000, interval: 20 }));
      expect(backend.callsOf("save_current_measurement")[0]!.payload).toMatchObject({ thermal_conductivity: 0.3506, algorithm_version: "1.0.0-python" });
    } finally {
      await sidecar.stop();
    }
  });

  it("a short measurement without a sidecar shows zeros and an empty regression chart", async () => {
    backend.frames = backend.frames.slice(0, 5);
    const { container } = await mount();
    fireEvent.click(container.querySelector(".btn-demo")!);
    await advance(30_000);
    expect(container.querySelector(".result-k")!.textContent).toBe("0.0000 W/m·K");
    expect(container.querySelector(".result-u")!.textContent).toBe("± 0.0000");
    expect(container.querySelector(".result-row")!.textContent).toBe("결정계수 R²0.00000");
    const regression = container.querySelectorAll("canvas")[1]! as HTMLCanvasElement;
    expect(canvases.get(regression)!.texts.at(-1)!.text).toBe("데이터 수집 중...");
  });

  it("leaving the screen during a run ends its subscriptions and the run, as a reset does: nothing is saved", async () => {
    const view = await mount();
    expect(backend.listening().sort()).toEqual(["calibration:progress", "measurement:frame", "warmup:progress"]);
    fireEvent.click(view.container.querySelector(".btn-demo")!);
    await advance(1000);
    view.rerender(withProviders(<div />));
    await advance(0);
    expect(backend.listening().filter((e) => e !== "device:state")).toEqual([]);
    expect(backend.commands().at(-1)).toBe("reset_session");
    await advance(30_000);
    expect(backend.callsOf("save_current_measurement")).toHaveLength(0);
    expect(backend.commands().filter((c) => c !== "reset_session").at(-1)).toBe("start_warmup");
    expect(screen.queryByText("측정 저장됨")).toBeNull();
  });

  it("leaving once the run is done keeps the session as it is", async () => {
    const view = await mount();
    fireEvent.click(view.container.querySelector(".btn-demo")!);
    await advance(30_000);
    expect(view.container.querySelector(".measure-run")!.getAttribute("data-phase")).toBe("done");
    view.rerender(withProviders(<div />));
    await advance(0);
    expect(backend.commands()).not.toContain("reset_session");
  });

  it("drops malformed event payloads and keeps the screen", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { container } = await mount();
    fireEvent.click(container.querySelector(".btn-demo")!);
    await advance(800);
    act(() => {
      backend.emit("warmup:progress", null);
      backend.emit("warmup:progress", "45");
    });
    expect((container.querySelector(".step-progress-fill") as HTMLElement).style.width).toBe("0%");
    await advance(22_000);
    const good = backend.frames[0]!;
    act(() => {
      backend.emit("measurement:frame", { ...good, temperature_c: null });
      backend.emit("measurement:frame", "frame");
      backend.emit("measurement:frame", null);
      backend.emit("measurement:frame", good);
    });
    expect(container.querySelector(".measure-run")).not.toBeNull();
    const readings = [...container.querySelectorAll(".reading-value")].map((e) => e.textContent);
    expect(readings[0]).toBe(`${good.temperature_c.toFixed(3)} °C`);
    expect(readings[4]).toBe("1");
  });

  it("only the latest report request counts: an earlier answer arriving last changes nothing", async () => {
    const sidecar = await new FakeSidecar().start();
    try {
      backend.settings.sidecar_port = String(sidecar.port);
      // The analysis is left to the built-in engine.
      sidecar.route("/analyze", { status: 500, json: {} });
      const { container } = await mount();
      fireEvent.click(container.querySelector(".btn-demo")!);
      await advance(30_000);
      // From here on the clock is real (only the sidecar's answers are awaited): the fake sidecar
      // delays its first report.
      vi.useRealTimers();
      const waitUntil = (check: () => void) => waitFor(check, { interval: 10 });
      await waitUntil(() => expect(container.querySelector(".btn-ai-report")).not.toBeNull());
      const reports = () => sidecar.requests.filter((r) => r.path === "/reports/generate").length;
      sidecar.route("/reports/generate", { json: { report: "first" }, delayMs: 400 });
      fireEvent.click(container.querySelector(".btn-ai-report")!);
      await waitUntil(() => expect(reports()).toBe(1));
      fireEvent.click(container.querySelector(".report-modal-overlay")!);
      sidecar.route("/reports/generate", { json: { report: "second" } });
      fireEvent.click(container.querySelector(".btn-ai-report")!);
      await waitUntil(() => expect(container.querySelector(".report-text")?.textContent).toBe("second"));
      await act(() => new Promise((resolve) => setTimeout(resolve, 600)));
      expect(container.querySelector(".report-text")!.textContent).toBe("second");
      expect(screen.getAllByText("보고서 생성 완료")).toHaveLength(1);
    } finally {
      await sidecar.stop();
    }
  });

});
