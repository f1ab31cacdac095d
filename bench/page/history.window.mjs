// Window benchmark of the history screen: with a 100,000-frame measurement stored, the time from
// the click on its row to both charts painted (goal: 250 ms or less), beside the bare round trip
// of `get_measurement_frames` for the same measurement, measured in the same run. Runs in the
// real window through the end-to-end harness:
//
//   scripts/e2e ../../bench/page/history.window.mjs     (scripts/bench runs it after make build)
//
// The measurement is recorded and saved by the back end (a short demonstration run); its frames
// are then replaced, in the database file, by 100,000 frames of the demonstration instrument's
// heating curve (every 10 ms), as a long run would have stored them.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { kalvexTest } from '../../tests/e2e/support/kalvex.mjs';

const FRAMES = 100_000;
const ROUNDS = 7;
const GOAL_MS = 250;

async function ok(app, cmd, args = {}) {
  const reply = await app.invoke(cmd, args);
  if (!('ok' in reply)) throw new Error(`${cmd}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

async function saveDemo(app) {
  await ok(app, 'start_demo', { scenarioIndex: 0 });
  await ok(app, 'start_measurement');
  await app.driver.sleep(200);
  await ok(app, 'stop_measurement');
  return ok(app, 'save_current_measurement', {
    payload: { thermal_conductivity: 0.342, uncertainty: 0.0012, r_squared: 0.9995, slope: 12.1, algorithm_version: '1.0.0-ts' },
  });
}

/** Replaces the measurement's stored frames by `count` frames of a 0.342 W/m·K heating curve. */
function storeFrames(app, id, count) {
  const files = readdirSync(app.dataHome, { recursive: true }).filter((f) => String(f).endsWith('.db'));
  if (files.length !== 1) throw new Error(`one database file expected: ${files}`);
  const quoted = `'${id.replaceAll("'", "''")}'`;
  const sql = `
    DELETE FROM measurement_frames WHERE measurement_id = ${quoted};
    WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < ${count - 1})
    INSERT INTO measurement_frames (measurement_id, seq, timestamp_ms, temperature_c, current_ma, voltage_mv)
      SELECT ${quoted}, n, n * 10,
             CASE WHEN n = 0 THEN 25.0 ELSE round(25.0 + 12.104 * ln(n * 0.01) + 0.025 * sin(0.1 * n), 3) END,
             1020 + 0.3 * sin(0.05 * n), 3299.7 + 0.1 * cos(0.07 * n)
      FROM s;
    UPDATE measurements SET frame_count = ${count} WHERE id = ${quoted};`;
  execFileSync('sqlite3', ['-bail', join(app.dataHome, String(files[0]))], { input: `.timeout 5000\n${sql}` });
}

// In the page: clicks the row and resolves with the milliseconds until both charts of the detail
// have been drawn (their data line stroked: the reply has arrived and the page's own work is
// done) and until the next frame after that has been presented (painted).
const CLICK_TO_PAINT = `
  const [id, done] = arguments;
  const proto = CanvasRenderingContext2D.prototype;
  const stroke = proto.stroke;
  const inked = new Set();
  const start = performance.now();
  let drawn = null;
  proto.stroke = function (...args) {
    if (String(this.strokeStyle).toLowerCase() === '#4fc3f7' && this.canvas.closest('.history-detail')) {
      inked.add(this.canvas);
      drawn = performance.now() - start;
    }
    return stroke.apply(this, args);
  };
  const finish = (result) => {
    proto.stroke = stroke;
    done(result);
  };
  const wait = () => {
    const charts = document.querySelectorAll('.history-detail canvas');
    if (charts.length === 2 && [...charts].every((c) => inked.has(c))) {
      requestAnimationFrame(() => requestAnimationFrame(() => finish({ drawn, painted: performance.now() - start })));
      return;
    }
    if (performance.now() - start > 20000) {
      finish(null);
      return;
    }
    requestAnimationFrame(wait);
  };
  [...document.querySelectorAll('.history-item')].find((el) => el.dataset.id === id).click();
  requestAnimationFrame(wait);
`;

const ROUND_TRIP = `
  const [id, done] = arguments;
  const start = performance.now();
  window.__KALVEX_IPC__.invoke('get_measurement_frames', { measurementId: id }).then(
    (frames) => done({ ms: performance.now() - start, count: frames.length }),
    (err) => done({ err: String(err) }));
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

kalvexTest('history: click on a 100,000-frame measurement to both charts painted', async (app, t) => {
  const { driver } = app;
  await driver.executeScript(`document.querySelector('.onboarding-skip')?.click();`);
  const small = await saveDemo(app);
  const big = await saveDemo(app);
  storeFrames(app, big, FRAMES);
  await driver.executeScript(`document.querySelectorAll('.tab-list .tab-btn')[2].click();`);
  await driver.wait(async () => (await driver.executeScript(`return document.querySelectorAll('.history-item').length;`)) === 2, 10000);
  await driver.manage().setTimeouts({ script: 60000 });

  const paint = [];
  const drawn = [];
  const trips = [];
  for (let round = 0; round < ROUNDS; round++) {
    const trip = await driver.executeAsyncScript(ROUND_TRIP, big);
    if (trip.err || trip.count !== FRAMES) throw new Error(`round trip: ${JSON.stringify(trip)}`);
    trips.push(trip.ms);
    // Another row first, so every click loads the big one afresh.
    await driver.executeScript(`[...document.querySelectorAll('.history-item')].find((el) => el.dataset.id === arguments[0]).click();`, small);
    await driver.sleep(300);
    const click = await driver.executeAsyncScript(CLICK_TO_PAINT, big);
    if (!click) throw new Error('the charts were not painted within 20 s');
    drawn.push(click.drawn);
    paint.push(click.painted);
  }
  const p = median(paint);
  const d = median(drawn);
  const r = median(trips);
  t.diagnostic(`bare get_measurement_frames round trip (${FRAMES} frames): median ${r.toFixed(1)} ms ` +
    `[${trips.map((v) => v.toFixed(0)).join(', ')}]`);
  t.diagnostic(`click to both charts painted: median ${p.toFixed(1)} ms [${paint.map((v) => v.toFixed(0)).join(', ')}], ` +
    `${(p / r).toFixed(2)}× the round trip, the screen's own share ${(p - r).toFixed(1)} ms; ` +
    `goal ≤ ${GOAL_MS} ms: ${p <= GOAL_MS ? 'met' : 'MISSED'}`);
  t.diagnostic(`click to both charts drawn (reply in, the page's work done, not yet painted): median ${d.toFixed(1)} ms ` +
    `[${drawn.map((v) => v.toFixed(0)).join(', ')}]`);
});
