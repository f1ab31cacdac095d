// A fake back end for the measure screen's tests: the session commands answer as the real
// ones do in a normal run, "READY" follows each subscription to "device:state" (unless held
// back), and get_frames replies frames of the demonstration model.
import { demoFrames } from "../../analysis/fixtures";
import type { Frame } from "../../analysis/thw";
import type { JsonArgs } from "../../bridge/bridge";
import { FakeTransport } from "../../bridge/fake-transport";

export const SCENARIOS = [
  { index: 0, name: "에폭시 복합재", k_true: 0.342, current_ma: 1020, warmup_minutes: 30 },
  { index: 1, name: "알루미늄 복합재", k_true: 12.5, current_ma: 1020, warmup_minutes: 20 },
  { index: 2, name: "에어로겔", k_true: 0.045, current_ma: 520, warmup_minutes: 30 },
];

export class DemoBackend extends FakeTransport {
  /** When false, "READY" never comes and each wait runs to its timeout. */
  sendsReady = true;
  frames: Frame[] = demoFrames(0.342, 1020);
  settings: Record<string, string> = { sidecar_port: "18000", auto_save: "1", cloud_api_url: "" };

  constructor() {
    super();
    this.reply("get_scenarios", SCENARIOS)
      .on("get_all_settings", () => ({ ...this.settings }))
      .reply("start_demo", null)
      .reply("start_warmup", 9)
      .reply("start_calibration", null)
      .reply("start_measurement", "0000019b-0000-4000-a000-000000000000")
      .on("stop_measurement", () => this.frames.length)
      .on("get_frames", () => this.frames)
      .reply("save_current_measurement", null)
      .reply("sync_to_cloud", null)
      .reply("reset_session", null);
  }

  override async invoke(cmd: string, args: JsonArgs): Promise<unknown> {
    const reply = await super.invoke(cmd, args);
    if (cmd === "plugin:event|listen" && args.event === "device:state" && this.sendsReady) {
      setTimeout(() => this.emit("device:state", "READY"), 0);
    }
    return reply;
  }

  /** The commands sent, without the event subscriptions. */
  commands(): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));
  }
}
