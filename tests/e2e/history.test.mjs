// The history screen in the real window, on measurements that the back end itself recorded and
// saved (demonstration runs driven through the commands): the list and its statistics, a
// measurement's stored figures and charts, CSV and PNG export, deletion through the window's
// confirmation, and the AI report against a loopback sidecar.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { startFakeHttp } from './support/fake-http.mjs';
import { kalvexTest, skipWalkthrough } from './support/kalvex.mjs';

const FAST = { launch: { env: { DEMO_SPEED_FACTOR: '1e9' } } };

async function ok(app, cmd, args = {}) {
  const reply = await app.invoke(cmd, args);
  assert.ok('ok' in reply, `${cmd}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

/**
 * One demonstration measurement of at least `frames` frames, recorded by the back end and saved
 * with the given analysis figures; resolves to the saved id.
 */
async function saveDemoMeasurement(app, figures, frames = 10) {
  await ok(app, 'start_demo', { scenarioIndex: 0 });
  await ok(app, 'start_measurement');
  // However slowly a busy machine produces them.
  await app.driver.wait(async () => (await ok(app, 'get_frames')).length >= frames, 60000, `fewer than ${frames} frames`, 50);
  await ok(app, 'stop_measurement');
  return ok(app, 'save_current_measurement', {
    payload: { ...figures, algorithm_version: '1.0.0-ts', recipe_id: null, notes: null },
  });
}

const FIRST = { thermal_conductivity: 0.3421, uncertainty: 0.0021, r_squared: 0.99912, slope: 12.345678 };
const SECOND = { thermal_conductivity: 0.3398, uncertainty: 0.0034, r_squared: 0.9932, slope: 12.5 };

async function openHistory(driver, rows) {
  const tabs = await driver.findElements(By.css('.tab-list .tab-btn'));
  await tabs[2].click();
  await driver.wait(async () => (await driver.findElements(By.css('.history-item'))).length === rows, 10000, `${rows} rows`);
}

async function texts(driver, css) {
  return driver.executeScript(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent);`);
}

/** Selects a row and waits until its detail shows with both charts. */
async function selectRow(driver, index) {
  await (await driver.findElements(By.css('.history-item')))[index].click();
  await driver.wait(async () => (await driver.findElements(By.css('.history-detail canvas'))).length === 2, 10000, 'both charts');
}

/** Pixels of the data line's colour on each chart of the detail. */
async function chartInk(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('.history-detail canvas')].map((canvas) => {
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let ink = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (Math.abs(data[i] - 0x4f) < 40 && Math.abs(data[i + 1] - 0xc3) < 40 && Math.abs(data[i + 2] - 0xf7) < 40) ink++;
      }
      return ink;
    });`);
}

async function exportMessage(driver) {
  const msg = await driver.wait(until.elementLocated(By.css('.export-msg')), 10000);
  return msg.getText();
}

/** Clicks a row's delete button from a timer, since the confirmation blocks the script that opens it. */
async function clickDelete(app, index) {
  await app.driver.executeScript(`setTimeout(() => document.querySelectorAll('.history-delete')[${index}].click(), 0);`);
}

kalvexTest('saved measurements: list, statistics, detail, CSV, PNG, deletion', async (app, t) => {
  const { driver } = app;
  const exportDir = mkdtempSync(join(tmpdir(), 'kalvex-export-'));
  t.after(() => rmSync(exportDir, { recursive: true, force: true }));
  await skipWalkthrough(driver);
  await ok(app, 'set_setting', { key: 'save_path', value: exportDir });
  const first = await saveDemoMeasurement(app, FIRST);
  // Start times are stored to the second, and the list is newest first.
  await driver.sleep(1000);
  const second = await saveDemoMeasurement(app, SECOND);
  const listed = await ok(app, 'list_measurements');
  assert.deepEqual(listed.map((m) => m.id), [second, first]);
  assert.ok(listed.every((m) => m.frame_count >= 10), `frames: ${listed.map((m) => m.frame_count)}`);

  await openHistory(driver, 2);
  assert.deepEqual(await texts(driver, '.history-item-k'), ['0.3398 W/m·K⚠️', '0.3421 W/m·K✅']);
  assert.deepEqual(await texts(driver, '.history-item-meta'), [
    `${listed[0].frame_count} 프레임 · R²=0.9932`,
    `${listed[1].frame_count} 프레임 · R²=0.9991`,
  ]);
  const started = listed[0].started_at.replace('T', ' ').replace('Z', '');
  assert.equal((await texts(driver, '.history-item-date'))[0], started);

  await driver.findElement(By.xpath("//button[text()='통계']")).click();
  const stats = await texts(driver, '.stats-value');
  assert.deepEqual(stats.slice(0, 2), ['2', `${((FIRST.thermal_conductivity + SECOND.thermal_conductivity) / 2).toFixed(4)} W/m·K`]);
  assert.equal((await texts(driver, '.histogram-row')).length, 8);
  await driver.findElement(By.xpath("//button[text()='목록']")).click();

  await selectRow(driver, 1);
  assert.equal(await driver.findElement(By.css('.detail-k-value')).getText(), '0.3421');
  assert.equal(await driver.findElement(By.css('.quality-banner')).getAttribute('class'), 'quality-banner q-good');
  const ink = await chartInk(driver);
  assert.ok(ink.every((n) => n > 100), `both charts drawn: ${ink}`);

  // CSV through the back end, into the export folder.
  await driver.findElement(By.css('.btn-csv')).click();
  const csvPath = join(exportDir, `kalvex_${first}.csv`);
  assert.equal(await exportMessage(driver), `저장됨: ${csvPath}`);
  assert.ok(existsSync(csvPath));
  const lines = readFileSync(csvPath, 'utf8').split('\n');
  assert.equal(lines[0], 'seq,timestamp_ms,temperature_c,current_ma,voltage_mv');
  assert.equal(lines.length, listed[1].frame_count + 2, 'a line per frame and the final line end');

  // PNG of the temperature chart as drawn.
  const size = await driver.executeScript(
    'const c = document.querySelector(".history-detail canvas"); return [c.width, c.height];');
  await driver.findElement(By.css('.btn-png')).click();
  // Said once the window has saved the encoded image, which the engine hands over a moment later.
  const pngDone = async () => (await driver.findElement(By.css('.export-msg')).getText()) === 'PNG 다운로드 완료';
  await driver.wait(pngDone, 20000, 'the PNG message');
  const png = readFileSync(await app.waitForDownload(`kalvex_${first}.png`));
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.subarray(12, 16).toString('latin1'), 'IHDR');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], size);

  t.diagnostic(`screenshot: ${await app.screenshot('history-selected-ko')}`);
  await driver.executeAsyncScript(`const done = arguments[0];
    document.querySelector('.history-detail').scrollTop = 1e6;
    requestAnimationFrame(() => requestAnimationFrame(done));`);
  t.diagnostic(`screenshot: ${await app.screenshot('history-selected-ko-charts')}`);
  await driver.executeScript('document.querySelector(".history-detail").scrollTop = 0;');
  await driver.findElement(By.css('.lang-toggle')).click();
  await driver.wait(until.elementLocated(By.xpath("//*[text()='Measurement History']")), 15000);
  // The longer English title must leave the column's buttons inside the column.
  const [columnRight, buttonsRight] = await driver.executeScript(`return [
    document.querySelector('.history-list').getBoundingClientRect().right,
    document.querySelector('.history-refresh').getBoundingClientRect().right];`);
  assert.ok(buttonsRight <= columnRight, `refresh button at ${buttonsRight}, column ends at ${columnRight}`);
  t.diagnostic(`screenshot: ${await app.screenshot('history-selected-en')}`);
  await driver.findElement(By.xpath("//button[text()='Stats']")).click();
  t.diagnostic(`screenshot: ${await app.screenshot('history-stats-en')}`);
  await driver.findElement(By.xpath("//button[text()='List']")).click();
  await driver.findElement(By.css('.lang-toggle')).click();
  await driver.wait(until.elementLocated(By.xpath("//*[text()='측정 이력']")), 15000);

  // Deletion: cancel keeps the row, accept removes it and clears the selection.
  await clickDelete(app, 0);
  assert.equal(await app.answerDialog(false), '이 측정 기록을 삭제할까요?');
  await driver.sleep(300);
  assert.equal((await driver.findElements(By.css('.history-item'))).length, 2);
  assert.equal((await driver.findElements(By.css('.history-item.selected'))).length, 1);
  await clickDelete(app, 0);
  await app.answerDialog(true);
  await driver.wait(async () => (await driver.findElements(By.css('.history-item'))).length === 1, 15000, 'the row goes');
  assert.deepEqual((await ok(app, 'list_measurements')).map((m) => m.id), [first]);
  assert.equal((await driver.findElements(By.css('.history-item.selected'))).length, 0);
  assert.ok((await texts(driver, '.toast-message')).includes('측정 기록 삭제됨'));
}, FAST);

kalvexTest('a PNG that cannot be saved is not called done: the reason shows, no file is made', async (app) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  await saveDemoMeasurement(app, FIRST);
  // The download folder cannot be made: a plain file stands in its place.
  mkdirSync(dirname(app.downloadDir), { recursive: true });
  writeFileSync(app.downloadDir, 'not a folder');
  await openHistory(driver, 1);
  await selectRow(driver, 0);
  await driver.findElement(By.css('.btn-png')).click();
  let shown = '';
  await driver.wait(async () => (shown = await driver.executeScript(
    'return document.querySelector(".export-msg")?.textContent ?? "";')) !== '', 20000, 'the PNG message');
  assert.match(shown, /^PNG 저장 실패: the download folder .*Downloads cannot be created: \S/);
  assert.equal(readFileSync(app.downloadDir, 'utf8'), 'not a folder');
}, FAST);

kalvexTest('the AI report against a loopback sidecar: report, 404, not running', async (app) => {
  const { driver } = app;
  const sidecar = await startFakeHttp();
  try {
    await skipWalkthrough(driver);
    await ok(app, 'set_setting', { key: 'sidecar_port', value: String(sidecar.port) });
    const id = await saveDemoMeasurement(app, FIRST);
    sidecar.route('POST', '/reports/generate', [
      { json: { report: '열전도도 0.3421 W/m·K: 신뢰할 수 있는 결과입니다.' } },
      { status: 404, json: { detail: 'Not Found' } },
    ]);
    await openHistory(driver, 1);
    await selectRow(driver, 0);

    const report = async () => {
      await driver.findElement(By.css('.btn-ai-report')).click();
      const text = await driver.wait(until.elementLocated(By.css('.report-text')), 10000);
      const shown = await text.getText();
      await driver.findElement(By.css('.report-modal-header button')).click();
      return shown;
    };
    assert.equal(await report(), '열전도도 0.3421 W/m·K: 신뢰할 수 있는 결과입니다.');
    const sent = sidecar.requestsTo('POST', '/reports/generate')[0].body;
    assert.equal(sent.measurement_id, id);
    assert.deepEqual(sent.result, FIRST);
    assert.deepEqual(Object.keys(sent.frames[0]), ['timestamp_ms', 'temperature_c']);
    assert.equal(await report(), '서버 오류 404: AI 보고서 엔드포인트를 확인하세요.');
    await sidecar.stop();
    assert.equal(await report(),
      'Python 사이드카에 연결할 수 없습니다.\n사이드카가 실행 중인지 확인하고 포트 설정(설정 > Python 사이드카)을 점검하세요.');
  } finally {
    await sidecar.stop();
  }
}, FAST);

/** Runs SQL on the program's database file beside the running program (the file is in WAL mode). */
function sqlite(app, sql) {
  const files = readdirSync(app.dataHome, { recursive: true }).filter((f) => String(f).endsWith('.db'));
  assert.equal(files.length, 1, `one database file: ${files}`);
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', join(app.dataHome, String(files[0])), sql], { encoding: 'utf8' });
}

/**
 * How low the data line reaches in the right half of each chart's plot, as a share of the plot's
 * height from its top: 1 is its bottom edge.
 */
async function lowestInkRightHalf(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('.history-detail canvas')].map((canvas) => {
      const p = canvas.width / canvas.clientWidth;
      const [left, right, top, bottom] = [52 * p, canvas.width - 16 * p, 16 * p, canvas.height - 32 * p];
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let lowest = -1;
      for (let y = Math.ceil(top); y < bottom; y++) {
        for (let x = Math.ceil((left + right) / 2); x < right; x++) {
          const i = (y * canvas.width + x) * 4;
          if (Math.abs(data[i] - 0x4f) < 40 && Math.abs(data[i + 1] - 0xc3) < 40 && Math.abs(data[i + 2] - 0xf7) < 40) lowest = y;
        }
      }
      return (lowest - top) / (bottom - top);
    });`);
}

kalvexTest('stored figures that are not finite or are huge: no dip in the charts, a dash for what overflows', async (app, t) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  // Two measurements as another program may have written them. The first: T = 30 + 2·ln t, a
  // frame every 10 ms, so T rises with t and ΔT along ln t; in its later half every fifth
  // temperature is +∞ or −∞, which the back end passes on as null. The second: a λ of 1e308.
  const frames = Array.from({ length: 200 }, (_, i) => {
    const ms = 10 * (i + 1);
    const temperature = i >= 100 && i % 5 === 0 ? (i % 2 ? '9e999' : '-9e999') : String(30 + 2 * Math.log(ms / 1000));
    return `('inf', ${i}, ${ms}, ${temperature}, 1020, 3300)`;
  });
  const result = (k) => `'{"r_squared":0.999,"slope":2,"thermal_conductivity":${k},"uncertainty":0.002}'`;
  sqlite(app, `
    INSERT INTO measurements (id, frame_count, started_at, stopped_at, created_at) VALUES
      ('inf', 200, '2026-03-01T09:00:00Z', '2026-03-01T09:00:02Z', '2026-03-01 09:00:02'),
      ('huge', 0, '2026-03-01T10:00:00Z', NULL, '2026-03-01 10:00:00');
    INSERT INTO measurement_frames (measurement_id, seq, timestamp_ms, temperature_c, current_ma, voltage_mv) VALUES
      ${frames.join(',\n')};
    INSERT INTO analysis_results (id, measurement_id, thermal_conductivity, uncertainty, r_squared, slope, result_json) VALUES
      ('ar-inf', 'inf', 0.3421, 0.002, 0.999, 2, ${result(0.3421)}),
      ('ar-huge', 'huge', 1e308, 0.002, 0.999, 2, ${result('1e308')});`);
  const stored = await ok(app, 'get_measurement_frames', { measurementId: 'inf' });
  assert.equal(stored.filter((f) => f.temperature_c === null).length, 20);

  await openHistory(driver, 2);
  await selectRow(driver, 1);
  // Drawn at 0 °C, or at a ΔT of −20.8 °C, a missing temperature would pull the line down to the
  // plot's bottom edge; left out, the later half stays in the plot's upper part.
  const lowest = await lowestInkRightHalf(driver);
  t.diagnostic(`lowest ink in the later half: ${lowest}`);
  t.diagnostic(`screenshot: ${await app.screenshot('history-non-finite-frames')}`);
  assert.ok(lowest.every((share) => share > 0 && share < 0.6), `charts dip: ${lowest}`);

  assert.equal((await texts(driver, '.history-item-k'))[0], '1.0000e+308 W/m·K✅');
  await driver.findElement(By.xpath("//button[text()='통계']")).click();
  // The mean of 1e308 and 0.3421; the squared deviations overflow.
  assert.deepEqual(await texts(driver, '.stats-value'), ['2', '5.0000e+307 W/m·K', '—', '—', '—', '0.3421', '1.0000e+308']);
});
