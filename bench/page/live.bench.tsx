// The page's main-thread cost of one "measurement:frame" event during a live run: the event
// handler, React's render of the measure screen and the live chart's redraw (jsdom, with a
// canvas context that records), over the 500 events of a 5-second run (goal: 1 ms or less on
// average). The real window measures the same in its end-to-end test.
import { act } from "@testing-library/react";
import { bench, describe, vi } from "vitest";
import { demoFrames } from "../../frontend/src/analysis/fixtures";
import { setTransport } from "../../frontend/src/bridge/bridge";
import { installFakeCanvas } from "../../frontend/src/charts/fake-canvas";
import { DemoBackend } from "../../frontend/src/screens/measure/demo-backend";
import { renderMeasurePage } from "../../frontend/src/screens/measure/render-measure";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const frames = demoFrames(0.342, 1020, 5.2).slice(0, 500);
let next = 0;

async function measuringScreen(): Promise<DemoBackend> {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  installFakeCanvas(900, 200);
  const backend = new DemoBackend();
  backend.settings.sidecar_port = "abc";
  setTransport(backend);
  const view = renderMeasurePage();
  await act(() => vi.advanceTimersByTimeAsync(0));
  act(() => (view.container.querySelector(".btn-demo") as HTMLButtonElement).click());
  await act(() => vi.advanceTimersByTimeAsync(1000));
  if (!view.container.querySelector(".live-dot")) throw new Error("the screen did not reach the measuring phase");
  return backend;
}

let backend: DemoBackend | null = null;

describe("measure screen, one live frame event", () => {
  bench(
    "frame event → render → chart redraw",
    () => {
      act(() => backend!.emit("measurement:frame", frames[next++ % frames.length]));
    },
    {
      iterations: 500,
      time: 0,
      warmupIterations: 0,
      warmupTime: 0,
      setup: async () => {
        next = 0;
        backend = await measuringScreen();
      },
    },
  );
});
