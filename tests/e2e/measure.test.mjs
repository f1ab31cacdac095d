// The measure screen in the real window: a whole demonstration run from the launch screen to the
// saved measurement, with the built-in engine, with a sidecar on loopback, and with saving off.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { deadPort, startFakeHttp } from './support/fake-http.mjs';
import { kalvexTest, skipWalkthrough } from './support/kalvex.mjs';

const FAST = { launch: { env: { DEMO_SPEED_FACTOR: '1e9' } } };
const STEPS = ['connecting', 'warming_up', 'calibrating', 'measuring', 'analyzing', 'done'];

/** A stand-in analysis sidecar whose λ is `k` and whose curves follow the frames it is sent. */
async function fakeSidecar(k) {
  const sidecar = await startFakeHttp();
  sidecar.route('POST', '/analyze', ({ body }) => {
    const frames = body.frames;
    const raw = frames.filter((f) => f.timestamp_ms > 10).map((f) => [Math.log(f.timestamp_ms / 1000), f.temperature_c - frames[0].temperature_c]);
    return {
      json: {
        ok: true,
        data: {
          thermal_conductivity: k, uncertainty: 0.00211, r_squared: 0.99991, slope: 12.1, frame_count: frames.length,
          plot_data: {
            raw: { x: raw.map((p) => p[0]), y: raw.map((p) => p[1]) },
            fit: { x: [raw[0][0], raw.at(-1)[0]], y: [raw[0][1], raw.at(-1)[1]] },
            time_series: { x: frames.map((f) => f.timestamp_ms / 1000), y: frames.map((f) => f.temperature_c) },
          },
        },
      },
    };
  });
  return sidecar;
}

async function setSetting(app, key, value) {
  assert.deepEqual(await app.invoke('set_setting', { key, value }), { ok: null });
}

// Watches the screen from inside the page: every change of the active step, of a progress bar
// and of the frame count, and the toasts that appear.
const MONITOR = `
  const log = Object.assign(window.__measureLog ?? {}, { steps: [], progress: [], frames: [], toasts: [] });
  window.__measureLog = log;
  const observe = () => {
    const active = document.querySelector('.step-item.step-active')?.dataset.phase;
    if (active && log.steps.at(-1) !== active) log.steps.push(active);
    const bar = document.querySelector('.step-progress-fill');
    if (bar && log.progress.at(-1) !== bar.style.width) log.progress.push(bar.style.width);
    const readings = document.querySelectorAll('.reading-value');
    const count = readings.length ? Number(readings[4].textContent) : null;
    if (count !== null && log.frames.at(-1) !== count) log.frames.push(count);
    for (const t of document.querySelectorAll('.toast-message')) if (!log.toasts.includes(t.textContent)) log.toasts.push(t.textContent);
  };
  new MutationObserver(observe).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
`;

// Times, inside the page, the live chart's redraws while frames arrive (from each clearRect to
// its last stroke), the bulk of the main-thread work a frame event causes. The page's timer
// ticks in whole milliseconds here, so the figure is an average over many redraws; the event
// handler (the window's interface is frozen, so it cannot be wrapped) and React's render are
// left out: the jsdom benchmark in bench/page times the whole chain.
const FRAME_TIMING = `
  const log = (window.__measureLog = { draws: 0, drawMs: 0 });
  const proto = CanvasRenderingContext2D.prototype;
  let drawStart = null, drawEnd = 0;
  const measuring = () => document.querySelector('.measure-page')?.dataset.phase === 'measuring';
  const close = () => { if (drawStart !== null) { log.draws++; log.drawMs += drawEnd - drawStart; drawStart = null; } };
  const clear = proto.clearRect;
  proto.clearRect = function (...args) { close(); if (measuring()) drawStart = performance.now(); return clear.apply(this, args); };
  for (const name of ['stroke', 'setLineDash', 'fillText']) {
    const original = proto[name];
    proto[name] = function (...args) { const r = original.apply(this, args); drawEnd = performance.now(); return r; };
  }
  window.__closeDraw = close;
`;

async function openMeasure(driver) {
  const tabs = await driver.findElements(By.css('.tab-list .tab-btn'));
  await tabs[1].click();
  await driver.wait(async () => (await driver.findElements(By.css('.scenario-btn'))).length === 3, 10000, 'no scenarios');
}

async function runDemo(driver) {
  await driver.executeScript(MONITOR);
  await driver.findElement(By.css('.btn-demo')).click();
  await driver.wait(until.elementLocated(By.css('.measure-page[data-phase="done"]')), 60000, 'the run did not finish');
  await driver.sleep(300);
  return driver.executeScript('return window.__measureLog;');
}

/** Pixels of the data line's colour in the first chart (the live temperature chart). */
async function liveChartInk(driver) {
  return driver.executeScript(`
    const canvas = document.querySelector('canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let ink = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - 0x4f) < 40 && Math.abs(data[i + 1] - 0xc3) < 40 && Math.abs(data[i + 2] - 0xf7) < 40) ink++;
    }
    return ink;`);
}

async function shownLambda(driver) {
  const text = await driver.findElement(By.css('.result-k')).getText();
  return Number(text.split(' ')[0]);
}

/** The algorithm versions stored with the analysis results, read from the database file. */
function storedVersions(app) {
  const files = readdirSync(app.dataHome, { recursive: true }).filter((f) => String(f).endsWith('.db'));
  assert.equal(files.length, 1, `one database file: ${files}`);
  const out = execFileSync('sqlite3', ['-readonly', join(app.dataHome, String(files[0])),
    'SELECT algorithm_version FROM analysis_results'], { encoding: 'utf8' });
  return out.split('\n').filter(Boolean);
}

async function savedRows(app) {
  const list = await app.invoke('list_measurements');
  assert.ok(list.ok, JSON.stringify(list));
  return list.ok;
}

kalvexTest('a whole demonstration run with the built-in engine, saved', async (app, t) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  await setSetting(app, 'sidecar_port', String(await deadPort()));
  await driver.executeScript(FRAME_TIMING);
  await openMeasure(driver);
  const log = await runDemo(driver);
  await driver.executeScript('window.__closeDraw();');
  const timing = await driver.executeScript('return window.__measureLog;');

  assert.deepEqual(log.steps, STEPS);
  // Both bars move: the warm-up's in steps of 5 %, the calibration's in steps of 25 %.
  assert.ok(log.progress.filter((w) => parseInt(w, 10) >= 50).length >= 3, `progress bars moved: ${log.progress}`);
  assert.ok(log.progress.includes('75%') && log.progress.includes('90%'), `progress bars moved: ${log.progress}`);
  assert.ok(log.frames.length > 5 && log.frames.every((n, i) => i === 0 || n > log.frames[i - 1]), `frame count rose: ${log.frames}`);
  assert.ok((await liveChartInk(driver)) > 200, 'the live chart shows its line');

  const k = await shownLambda(driver);
  assert.ok(Math.abs(k / 0.342 - 1) < 0.03, `λ ${k} near 0.342`);
  assert.ok(log.toasts.includes('측정 저장됨'), `toasts: ${log.toasts}`);
  const engine = await driver.findElements(By.css('.result-row'));
  assert.match(await engine[3].getText(), /내장 엔진 \(TypeScript\)/);

  const rows = await savedRows(app);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].thermal_conductivity, k);
  assert.deepEqual(storedVersions(app), ['1.0.0-ts']);

  assert.ok(timing.draws > 0, JSON.stringify(timing));
  t.diagnostic(`live chart redraw while measuring: ${(timing.drawMs / timing.draws).toFixed(3)} ms on average ` +
    `over ${timing.draws} redraws for ${log.frames.at(-1)} frame events`);
  t.diagnostic(`screenshot: ${await app.screenshot('measure-finished')}`);
  await driver.executeScript('document.querySelector(".measure-main").scrollTop = 1e6;');
  t.diagnostic(`screenshot: ${await app.screenshot('measure-finished-result')}`);
}, FAST);

kalvexTest('with a sidecar on loopback the run uses its figures and saves 1.0.0-python', async (app) => {
  const { driver } = app;
  const sidecar = await fakeSidecar(0.3456);
  try {
    await skipWalkthrough(driver);
    await setSetting(app, 'sidecar_port', String(sidecar.port));
    await openMeasure(driver);
    await runDemo(driver);
    assert.equal(await shownLambda(driver), 0.3456);
    const rows = await driver.findElements(By.css('.result-row'));
    assert.match(await rows[3].getText(), /Python \(scipy\)/);
    const [analyze] = sidecar.requestsTo('POST', '/analyze');
    assert.ok(analyze, 'the page asked the sidecar');
    const sent = analyze.body;
    assert.deepEqual(Object.keys(sent.frames[0]), ['seq', 'timestamp_ms', 'temperature_c', 'current_ma', 'voltage_mv']);
    assert.deepEqual(sent.recipe_params, { wire_resistance_ohm_per_m: 50 });

    const saved = await savedRows(app);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].thermal_conductivity, 0.3456);
    assert.deepEqual(storedVersions(app), ['1.0.0-python']);
  } finally {
    await sidecar.stop();
  }
}, FAST);

kalvexTest('with auto_save "0" the run ends without saving', async (app) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  await setSetting(app, 'sidecar_port', String(await deadPort()));
  await setSetting(app, 'auto_save', '0');
  await openMeasure(driver);
  const log = await runDemo(driver);
  assert.deepEqual(log.steps, STEPS);
  assert.ok(Number.isFinite(await shownLambda(driver)));
  assert.deepEqual(log.toasts, []);
  assert.deepEqual(await savedRows(app), []);
}, FAST);
