import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ThwResult } from "../../analysis/thw";
import { setTransport } from "../../bridge/bridge";
import { analysisReply, FakeSidecar, type Route } from "../../sidecar/fake-sidecar";
import { analyzeOnSidecar } from "../../sidecar/sidecar";
import { DemoBackend } from "./demo-backend";
import { runDemoMeasurement, type DemoRunOptions, type MeasurePhase } from "./runDemoMeasurement";

const RUN = ["start_demo", "start_warmup", "start_calibration", "start_measurement", "stop_measurement", "get_frames", "get_all_settings"];
const PHASES: MeasurePhase[] = ["connecting", "warming_up", "calibrating", "measuring", "analyzing", "done"];

let backend: DemoBackend;
let sidecar: FakeSidecar;
beforeEach(async () => {
  backend = new DemoBackend();
  setTransport(backend);
  sidecar = await new FakeSidecar().start();
});
afterEach(async () => {
  vi.useRealTimers();
  await sidecar.stop();
});

interface Outcome {
  phases: MeasurePhase[];
  results: { result: ThwResult; sidecarUsed: boolean }[];
  toasts: string[];
  begun: number;
}

async function run(extra: Partial<DemoRunOptions> = {}): Promise<Outcome> {
  const out: Outcome = { phases: [], results: [], toasts: [], begun: 0 };
  await runDemoMeasurement({
    scenarioIndex: 0,
    sidecarPort: sidecar.port,
    sleep: async () => {},
    view: {
      setPhase: (p) => out.phases.push(p),
      beginRun: () => out.begun++,
      showResult: (result, sidecarUsed) => out.results.push({ result, sidecarUsed }),
    },
    notify: (toast, type) => out.toasts.push(`${toast}:${type}`),
    ...extra,
  });
  // Let a started upload finish.
  for (let i = 0; i < 10; i++) await Promise.resolve();
  return out;
}

const saved = () => backend.callsOf("save_current_measurement").map((a) => a.payload as Record<string, unknown>);

describe("runDemoMeasurement", () => {
  it("with a sidecar answer: the steps in order, its figures saved unrounded as 1.0.0-python, the upload started", async () => {
    sidecar.route("/analyze", { json: analysisReply(0.35061234) });
    backend.settings.cloud_api_url = "https://cloud.example";
    const out = await run({ scenarioIndex: 1 });
    expect(out.phases).toEqual(PHASES);
    expect(out.begun).toBe(1);
    expect(backend.commands()).toEqual([...RUN, "save_current_measurement", "sync_to_cloud"]);
    expect(backend.callsOf("start_demo")).toEqual([{ scenarioIndex: 1 }]);
    expect(sidecar.requests[0]!.body).toEqual({ frames: backend.frames, recipe_params: { wire_resistance_ohm_per_m: 50 } });
    expect(out.results[0]!.sidecarUsed).toBe(true);
    expect(out.results[0]!.result.fitLine).toEqual([{ x: 0, y: 0.1 }, { x: 2, y: 24.6 }]);
    expect(saved()).toEqual([
      { thermal_conductivity: 0.35061234, uncertainty: 0.00123456, r_squared: 0.9987654, slope: 12.3456789, algorithm_version: "1.0.0-python", recipe_id: null, notes: null },
    ]);
    expect(out.toasts).toEqual(["saved:success", "cloudOk:success"]);
  });

  it("without a sidecar: the built-in engine, λ near k_true, saved as 1.0.0-ts", async () => {
    await sidecar.stop();
    const out = await run();
    const { result, sidecarUsed } = out.results[0]!;
    expect(sidecarUsed).toBe(false);
    expect(Math.abs(result.k / 0.342 - 1)).toBeLessThan(0.03);
    expect(saved()[0]).toMatchObject({ thermal_conductivity: result.k, r_squared: result.r2, algorithm_version: "1.0.0-ts" });
    expect(out.phases.at(-1)).toBe("done");
  });

  const hang: Route = "hang";
  it.each([
    ["answers ok false", { json: { ...analysisReply(), ok: false } } as Route],
    ["answers 500", { status: 500, json: analysisReply() } as Route],
    ["answers without plot data", { json: { ok: true, data: { ...analysisReply().data, plot_data: undefined } } } as Route],
    ["answers with a figure that is no number", { json: { ok: true, data: { ...analysisReply().data, slope: "12" } } } as Route],
    ["never answers", hang],
  ])("a sidecar that %s gives the built-in result and the run still saves", async (_n, route) => {
    sidecar.route("/analyze", route);
    const out = await run({ analyze: (frames, port, r) => analyzeOnSidecar(frames, port, r, 200) });
    expect(out.results[0]!.sidecarUsed).toBe(false);
    expect(saved()[0]!.algorithm_version).toBe("1.0.0-ts");
    expect(out.phases).toEqual(PHASES);
  });

  it.each([
    ["0", false],
    ["", true],
    [undefined, true],
    ["1", true],
  ])("auto_save %j: saved %s", async (autoSave, saves) => {
    if (autoSave === undefined) delete (backend.settings as Record<string, string | undefined>).auto_save;
    else backend.settings.auto_save = autoSave;
    backend.settings.cloud_api_url = "https://cloud.example";
    const out = await run();
    expect(saved()).toHaveLength(saves ? 1 : 0);
    expect(backend.callsOf("sync_to_cloud")).toHaveLength(saves ? 1 : 0);
    expect(out.toasts).toEqual(saves ? ["saved:success", "cloudOk:success"] : []);
    expect(out.phases.at(-1)).toBe("done");
  });

  it("an empty cloud address: saved, no upload, no cloud toast", async () => {
    const out = await run();
    expect(backend.commands()).toEqual([...RUN, "save_current_measurement"]);
    expect(out.toasts).toEqual(["saved:success"]);
  });

  it("the second settings read failing: saves and does not upload", async () => {
    backend.settings.cloud_api_url = "https://cloud.example";
    backend.refuse("get_all_settings", "database is locked");
    const out = await run();
    expect(saved()).toHaveLength(1);
    expect(backend.callsOf("sync_to_cloud")).toHaveLength(0);
    expect(out.phases.at(-1)).toBe("done");
  });

  it("the save failing: its toast, the upload still starts, the run ends in done", async () => {
    backend.settings.cloud_api_url = "https://cloud.example";
    backend.refuse("save_current_measurement", "no measurement to save");
    backend.refuse("sync_to_cloud", "Command sync_to_cloud not found");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const out = await run();
    expect(out.toasts).toEqual(["saveFail:error", "cloudFail:error"]);
    expect(out.phases.at(-1)).toBe("done");
  });

  it.each(["start_demo", "start_warmup", "start_measurement", "get_frames"])("a refused %s ends the run at the launch screen", async (cmd) => {
    backend.refuse(cmd, "장비 미연결");
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const out = await run();
    expect(errors).toHaveBeenCalledWith("데모 오류:", "장비 미연결");
    expect(out.phases.at(-1)).toBe("idle");
    expect(backend.commands().at(-1)).toBe(cmd);
    expect(out.toasts).toEqual([]);
  });

  it("waits for READY at most the warm-up length plus 5 s, then 8 s for the calibration", async () => {
    vi.useFakeTimers();
    backend.sendsReady = false;
    const phases: MeasurePhase[] = [];
    const done = runDemoMeasurement({
      scenarioIndex: 0,
      sidecarPort: null,
      sleep: async () => {},
      view: { setPhase: (p) => phases.push(p), beginRun: () => {}, showResult: () => {} },
      notify: () => {},
    });
    await vi.advanceTimersByTimeAsync(13_999);
    expect(phases.at(-1)).toBe("warming_up");
    await vi.advanceTimersByTimeAsync(1);
    expect(phases.at(-1)).toBe("calibrating");
    await vi.advanceTimersByTimeAsync(7_999);
    expect(phases.at(-1)).toBe("calibrating");
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(phases.at(-1)).toBe("done");
  });

  it("a reset during the run stops it before its next step: nothing more is sent or saved", async () => {
    let cancelled = false;
    backend.on("start_calibration", () => {
      cancelled = true;
      return null;
    });
    const out = await run({ cancelled: () => cancelled });
    expect(backend.commands()).toEqual(["start_demo", "start_warmup", "start_calibration"]);
    expect(out.phases).toEqual(["connecting", "warming_up", "calibrating"]);
  });
});
