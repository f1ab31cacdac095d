// The fixed script of one demonstration run: connect, warm up, calibrate, measure 5 s, stop,
// analyse (on the sidecar when it answers, else with the built-in engine), save, upload.
import { analyzeThw, DEFAULT_WIRE_RESISTANCE, type Frame, type ThwResult } from "../../analysis/thw";
import { invokeCommand } from "../../bridge/bridge";
import { sleepMs, waitForEvent } from "../../bridge/wait";
import { analyzeOnSidecar, sidecarToThwResult, type SidecarAnalysis } from "../../sidecar/sidecar";

export type MeasurePhase = "idle" | "connecting" | "warming_up" | "calibrating" | "measuring" | "analyzing" | "done";

export const ALGORITHM_SIDECAR = "1.0.0-python";
export const ALGORITHM_BUILT_IN = "1.0.0-ts";
export const CONNECT_SETTLE_MS = 800;
export const MEASURE_MS = 5000;
export const ANALYZE_SETTLE_MS = 400;
export const CALIBRATION_WAIT_MS = 8000;
/** Used when the warm-up length in the reply is not a number. */
const DEFAULT_READY_WAIT_MS = 60_000;

export type RunToast = "saved" | "saveFail" | "cloudOk" | "cloudFail";

/** What the run changes on the screen. */
export interface DemoRunView {
  setPhase(phase: MeasurePhase): void;
  /** Empties the live frames, clears the result and both percentages. */
  beginRun(): void;
  showResult(result: ThwResult, sidecarUsed: boolean): void;
}

export interface DemoRunOptions {
  scenarioIndex: number;
  sidecarPort: number | null;
  view: DemoRunView;
  notify(toast: RunToast, type: "success" | "error"): void;
  /**
   * True once the operator has reset the screen or left it: the run then stops before its next
   * step, sends nothing more and saves nothing.
   */
  cancelled?: () => boolean;
  sleep?: (ms: number) => Promise<void>;
  analyze?: (frames: Frame[], port: number | null, wireResistance: number) => Promise<SidecarAnalysis | null>;
}

class RunCancelled extends Error {}

export async function runDemoMeasurement(options: DemoRunOptions): Promise<void> {
  const { scenarioIndex, sidecarPort, view, notify } = options;
  const sleep = options.sleep ?? sleepMs;
  const analyze = options.analyze ?? analyzeOnSidecar;
  const step = () => {
    if (options.cancelled?.()) throw new RunCancelled();
  };

  view.setPhase("connecting");
  view.beginRun();
  let result: ThwResult;
  let algorithmVersion: string;
  let settings: Record<string, unknown>;
  try {
    await invokeCommand("start_demo", { scenarioIndex });
    await sleep(CONNECT_SETTLE_MS);
    step();

    view.setPhase("warming_up");
    const secs = Number(await invokeCommand<number>("start_warmup"));
    await waitForEvent("device:state", "READY", Number.isFinite(secs) ? (secs + 5) * 1000 : DEFAULT_READY_WAIT_MS);
    step();

    view.setPhase("calibrating");
    await invokeCommand("start_calibration");
    await waitForEvent("device:state", "READY", CALIBRATION_WAIT_MS);
    step();

    view.setPhase("measuring");
    await invokeCommand("start_measurement");
    await sleep(MEASURE_MS);
    step();
    await invokeCommand("stop_measurement");
    step();

    view.setPhase("analyzing");
    const frames = await invokeCommand<Frame[]>("get_frames");
    if (!Array.isArray(frames)) throw new Error("get_frames did not reply a list of frames");
    await sleep(ANALYZE_SETTLE_MS);
    step();

    const answer = await analyze(frames, sidecarPort, DEFAULT_WIRE_RESISTANCE);
    step();
    if (answer) {
      result = sidecarToThwResult(answer);
      algorithmVersion = ALGORITHM_SIDECAR;
    } else {
      result = analyzeThw(frames, DEFAULT_WIRE_RESISTANCE);
      algorithmVersion = ALGORITHM_BUILT_IN;
    }
    view.showResult(result, answer !== null);

    // Read again so that a change made during the run counts.
    const fresh = await invokeCommand<unknown>("get_all_settings").catch(() => ({}));
    settings = typeof fresh === "object" && fresh !== null ? (fresh as Record<string, unknown>) : {};
    step();
  } catch (err) {
    if (err instanceof RunCancelled) return;
    console.error("데모 오류:", err);
    view.setPhase("idle");
    return;
  }

  if (settings.auto_save !== "0") {
    const payload = {
      thermal_conductivity: result.k,
      uncertainty: result.uncertainty,
      r_squared: result.r2,
      slope: result.slope,
      algorithm_version: algorithmVersion,
      recipe_id: null,
      notes: null,
    };
    try {
      await invokeCommand("save_current_measurement", { payload });
      notify("saved", "success");
    } catch (err) {
      console.error("save_current_measurement:", err);
      notify("saveFail", "error");
    }
    const cloud = settings.cloud_api_url;
    if (typeof cloud === "string" && cloud !== "") {
      invokeCommand("sync_to_cloud").then(
        () => notify("cloudOk", "success"),
        (err) => {
          console.error("sync_to_cloud:", err);
          notify("cloudFail", "error");
        },
      );
    }
  }
  if (options.cancelled?.()) return;
  view.setPhase("done");
}
