// The advanced screen in the real window. The program runs in a folder of the test's own, so the
// algorithm source and the parsers it finds (python-sidecar/… under the working directory) are
// the test's files: a loopback fake stands in for the sidecar (online) or nothing listens on the
// port (offline), and the same fake serves as the cloud for the parser development request.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { deadPort, startFakeHttp } from './support/fake-http.mjs';
import { kalvexTest, skipWalkthrough } from './support/kalvex.mjs';

// The program's working directory: a small launcher changes into it before starting kalvex.
const home = mkdtempSync(join(tmpdir(), 'kalvex-advanced-'));
process.on('exit', () => rmSync(home, { recursive: true, force: true }));
const algorithmDir = join(home, 'python-sidecar', 'algorithm');
const sourcePath = join(algorithmDir, 'thermal_calc.py');
mkdirSync(algorithmDir, { recursive: true });
mkdirSync(join(home, 'python-sidecar', 'parsers'));
for (const f of ['thw_parser.py', 'fast.rhai', 'notes.txt']) writeFileSync(join(home, 'python-sidecar', 'parsers', f), '');
const launcher = join(home, 'launch');
writeFileSync(launcher, `#!/bin/sh\ncd '${home}' && exec '${process.env.KALVEX_BIN}' "$@"\n`);
chmodSync(launcher, 0o755);
process.env.KALVEX_BIN = launcher;

// Written with Windows line breaks, as the file usually is where the sidecar runs.
const ORIGINAL = 'def thermal_conductivity(q, slope):\r\n    return q / (4 * 3.14159 * slope)\r\n# λ 계산\r\n';
const lf = (text) => text.replace(/\r\n/g, '\n');

function resetSource() {
  rmSync(sourcePath, { force: true });
  writeFileSync(sourcePath, ORIGINAL);
}

const HEALTH = { ok: true, data: { algorithm_version: '2.4.1', uptime_sec: 61.4, status: 'thw' } };
const SCHEMA = { ok: true, data: { parser_name: 'thw', parser_version: '1.0', device_type: 'THW', fields: [{ label: 'T', unit: '°C' }, { label: 'I', unit: 'mA' }] } };

const text = (driver, css) => driver.findElement(By.css(css)).getText();
const waitText = (driver, css, want, ms = 10000) =>
  driver.wait(async () => {
    const found = await driver.findElements(By.css(css));
    return found.length > 0 && (await found[0].getText()) === want;
  }, ms, `${css} never read ${JSON.stringify(want)}`);

async function openAdvanced(app) {
  const { driver } = app;
  await skipWalkthrough(driver);
  await driver.findElement(By.css('.tab-btn-adv')).click();
  await driver.wait(until.elementLocated(By.css('.algorithm-page')), 15000);
}

// Emptied by keys, as a user would: the page sees the input events. (Keys after a chord in the
// same call are dropped by the driver, hence the separate calls.)
async function emptyField(element) {
  await element.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await element.sendKeys(Key.BACK_SPACE);
}

/** Clicks a button that opens a confirmation from a timer, so the driver is free to answer it. */
async function clickForDialog(driver, css) {
  await driver.executeScript('const el = document.querySelector(arguments[0]); setTimeout(() => el.click(), 0);', css);
}

const shown = (driver) => driver.executeScript('return document.querySelector("textarea.source-editor")?.value');

/** A picture of the window once the page has painted its latest change (the driver's picture can lag a frame behind). */
async function screenshot(app, name) {
  await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await app.screenshot(name);
}

/** A picture of the window with the screen scrolled to `top` (pixels; beyond the end is the end). */
async function screenshotAt(app, name, top) {
  await app.driver.executeScript('document.querySelector(".algorithm-page").scrollTop = arguments[0]', top);
  await screenshot(app, name);
}

async function openSource(driver) {
  await driver.findElement(By.css('.btn-view-source')).click();
  return driver.wait(until.elementLocated(By.css('textarea.source-editor')), 15000);
}

kalvexTest('advanced, online: status, reload, advice, parser, and the source saved byte for byte through the confirmation', async (app) => {
  const { driver } = app;
  resetSource();
  const sidecar = await startFakeHttp();
  try {
    sidecar
      .route('GET', '/health', { json: HEALTH })
      .route('GET', '/schema', { json: SCHEMA })
      .route('POST', '/reload-algorithm', { json: { ok: true, data: { algorithm_version: '2.5.0' } } })
      .route('POST', '/reload-parser', (req) => ({ json: { ok: true, data: { parser_name: req.body.parser_name, parser_version: '3.1', schema: SCHEMA.data } } }))
      .route('POST', '/algorithm/advise-parameters', { json: { ok: true, data: { current_ma: 980, duration_sec: 5, sample_rate_hz: 100, expected_delta_t_min: 0.4567, expected_delta_t_max: 1.5, convection_warning: false, explanation: '고체 시료\n권장값' } } });
    assert.deepEqual(await app.invoke('set_setting', { key: 'sidecar_port', value: String(sidecar.port) }), { ok: null });
    await openAdvanced(app);

    await waitText(driver, '.status-label', '실행 중');
    assert.equal(await text(driver, '.status-port'), `:${sidecar.port}`);
    assert.match(await text(driver, '.sidecar-info'), /2\.4\.1[\s\S]*61 초[\s\S]*thw/);
    assert.equal((await driver.findElements(By.css('.sidecar-guide'))).length, 0);
    assert.match(await text(driver, '.parser-schema'), /T\(°C\), I\(mA\)/);
    // The parsers of the folder: "thw" stays chosen.
    const options = await driver.findElements(By.css('.parser-select option'));
    assert.deepEqual((await Promise.all(options.map((o) => o.getText()))).sort(), ['fast', 'thw']);
    assert.equal(await driver.findElement(By.css('.parser-select')).getAttribute('value'), 'thw');

    await driver.findElement(By.css('.btn-hot-reload')).click();
    await waitText(driver, '.reload-msg', '✓ v2.5.0');

    await emptyField(driver.findElement(By.css('input[name="lambda_max"]')));
    await driver.findElement(By.css('.btn-advise')).click();
    await driver.wait(until.elementLocated(By.css('.advice-result')), 10000);
    assert.deepEqual(sidecar.requestsTo('POST', '/algorithm/advise-parameters')[0].body,
      { lambda_min: 0.1, lambda_max: null, target_delta_T: 0.5, sample_state: 'solid' });
    assert.match(await text(driver, '.advice-result'), /0\.457 ~ 1\.500 °C/);

    await driver.findElement(By.css('.parser-select option[value="fast"]')).click();
    await driver.findElement(By.css('.btn-apply-parser')).click();
    await waitText(driver, '.parser-msg', '✓ fast v3.1');
    await screenshotAt(app, 'advanced-online', 0);

    // The source: shown as on disk, edited by keys at its end (Tab gives four spaces), saved after "OK".
    const editor = await openSource(driver);
    assert.equal(await shown(driver), lf(ORIGINAL));
    await editor.sendKeys(Key.TAB, 'k = 0.342  # 수정', Key.ENTER);
    // The file's own line breaks ("\r\n") come back on saving; the editor shows "\n".
    const edited = `${ORIGINAL}    k = 0.342  # 수정\r\n`;
    await driver.wait(async () => (await shown(driver)) === lf(edited), 15000).catch(async (e) => {
      throw new Error(`typed text: ${JSON.stringify(await shown(driver))}: ${e}`);
    });

    // Cancelled: nothing written.
    await clickForDialog(driver, '.source-save-bar .btn-algo');
    assert.equal(await app.answerDialog(false), '💾 저장 + 리로드?');
    assert.equal(readFileSync(sourcePath, 'utf8'), ORIGINAL);

    sidecar.clear();
    await clickForDialog(driver, '.source-save-bar .btn-algo');
    assert.equal(await app.answerDialog(true), '💾 저장 + 리로드?');
    await waitText(driver, '.source-save-msg', '✓ v2.5.0');
    assert.deepEqual(readFileSync(sourcePath), Buffer.from(edited, 'utf8'));
    assert.equal(sidecar.requestsTo('POST', '/reload-algorithm').length, 1);
    await driver.wait(async () => sidecar.requestsTo('GET', '/health').length === 1, 15000, 'no status check after the save');

    // A file reached through a link to a name so long that no temporary file can be made beside
    // it is written in place: the save succeeds and the link stays a link.
    const longName = join(algorithmDir, `${'k'.repeat(247)}.py`);
    writeFileSync(longName, ORIGINAL);
    rmSync(sourcePath);
    symlinkSync(longName, sourcePath);
    await driver.findElement(By.css('.source-toolbar .btn-sm')).click();
    await driver.wait(async () => (await shown(driver)) === lf(ORIGINAL), 15000, 'the file was not read again');
    await driver.findElement(By.css('textarea.source-editor')).sendKeys('# kept', Key.ENTER);
    await clickForDialog(driver, '.source-save-bar .btn-algo');
    await app.answerDialog(true);
    await driver.wait(async () => readFileSync(longName, 'utf8').includes('# kept'), 15000, 'not written through the link');
    assert.ok(lstatSync(sourcePath).isSymbolicLink());
    await waitText(driver, '.source-save-msg', '✓ v2.5.0', 15000);
    await driver.wait(until.elementIsEnabled(driver.findElement(By.css('.source-save-bar .btn-algo'))), 15000, 'the save did not end');

    // A write that fails is shown as failing: in the file's place there is now a folder.
    rmSync(sourcePath);
    mkdirSync(sourcePath);
    await driver.findElement(By.css('textarea.source-editor')).sendKeys('# lost?', Key.ENTER);
    await clickForDialog(driver, '.source-save-bar .btn-algo');
    await app.answerDialog(true);
    await driver.wait(async () => {
      const message = await driver.findElements(By.css('.source-save-msg'));
      return message.length > 0 && (await message[0].getText()).startsWith('❌ ');
    }, 15000, 'no failure shown');
    assert.match(await text(driver, '.source-save-msg'), /Is a directory \(os error 21\)/);
    assert.ok(lstatSync(sourcePath).isDirectory());
    rmSync(sourcePath, { recursive: true });
  } finally {
    await sidecar.stop();
  }
});

kalvexTest('advanced, offline: the guide, the file alone saved, the request form sent to the cloud, and no file to save to', async (app) => {
  const { driver } = app;
  resetSource();
  const port = await deadPort();
  const cloud = await startFakeHttp();
  const attachment = join(home, 'sample frames.bin');
  const bytes = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 37 + 11) % 256));
  writeFileSync(attachment, bytes);
  try {
    cloud.route('POST', '/dev-request', { status: 201, json: { data: { request_id: 'req-7f3' } } });
    await app.invoke('set_setting', { key: 'sidecar_port', value: String(port) });
    await openAdvanced(app);

    await waitText(driver, '.status-label', '연결 안 됨');
    assert.equal(await text(driver, '.status-port'), `:${port}`);
    assert.match(await text(driver, '.sidecar-guide'), /cd python-sidecar/);
    for (const css of ['.btn-hot-reload', '.btn-advise', '.btn-apply-parser']) {
      assert.equal(await driver.findElement(By.css(css)).isEnabled(), false, css);
    }

    const editor = await openSource(driver);
    assert.equal(await text(driver, '.source-offline-note'), '사이드카 미연결 시 파일만 저장');
    await editor.sendKeys('offline = True', Key.ENTER);
    await driver.wait(async () => (await shown(driver)) === lf(`${ORIGINAL}offline = True\n`), 15000).catch(async (e) => {
      throw new Error(`typed text: ${JSON.stringify(await shown(driver))}: ${e}`);
    });
    await clickForDialog(driver, '.source-save-bar .btn-algo');
    await app.answerDialog(true);
    await waitText(driver, '.source-save-msg', '✓ 사이드카 미연결 시 파일만 저장');
    assert.deepEqual(readFileSync(sourcePath), Buffer.from(`${ORIGINAL}offline = True\r\n`, 'utf8'));
    await screenshotAt(app, 'advanced-offline', 0);
    await screenshotAt(app, 'advanced-offline-guide', 1e6);

    // The request form works offline. Without a cloud address the back end's refusal is shown.
    await driver.findElement(By.css('.btn-dev-request')).click();
    const field = (name) => driver.findElement(By.css(`.dev-modal [name="${name}"]`));
    await field('contact_name').sendKeys('김연구');
    await field('contact_email').sendKeys('kim@example.com');
    await field('device_name').sendKeys('THW-9');
    await emptyField(field('baud_rate'));
    await field('baud_rate').sendKeys('9600 baud');
    await field('spec_text').sendKeys('STX=0xAA');
    await driver.findElement(By.css('.dev-modal select[name="comm_type"] option[value="RS-232"]')).click();
    await driver.findElement(By.css('.dev-submit')).click();
    await waitText(driver, '.dev-result', '✕ 클라우드 API 미설정. 설정 페이지에서 API URL과 키를 입력하세요.');
    assert.equal(cloud.requests.length, 0);

    // Closing keeps the form; the cloud configured, the same form goes out with its attachment.
    await driver.findElement(By.css('.dev-cancel')).click();
    assert.equal((await driver.findElements(By.css('.dev-modal'))).length, 0);
    await app.invoke('set_setting', { key: 'cloud_api_url', value: cloud.url });
    await app.invoke('set_setting', { key: 'cloud_api_key', value: 'test-key' });
    await driver.findElement(By.css('.btn-dev-request')).click();
    assert.equal(await field('contact_name').getAttribute('value'), '김연구');
    const chooseFile = async () => {
      await driver.executeScript('document.querySelector(".dev-file-input").style.display = "block"');
      await driver.findElement(By.css('.dev-file-input')).sendKeys(attachment);
      await waitText(driver, '.dev-file-name', '✓ sample frames.bin');
      await driver.executeScript('document.querySelector(".dev-file-input").style.display = ""');
    };
    await chooseFile();
    await screenshot(app, 'advanced-request-form');
    await driver.findElement(By.css('.dev-submit')).click();
    await waitText(driver, '.dev-result', '✓ ID: req-7f3');
    assert.equal(await driver.findElement(By.css('.dev-submit')).isEnabled(), false);

    const sent = cloud.requestsTo('POST', '/dev-request');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].headers['x-api-key'], 'test-key');
    assert.deepEqual(Object.keys(sent[0].body), [
      'baud_rate', 'comm_type', 'contact_email', 'contact_name', 'contact_org', 'contact_phone',
      'data_b64', 'data_filename', 'device_name', 'device_vendor', 'request_text', 'spec_text',
    ]);
    assert.deepEqual(sent[0].body, {
      baud_rate: 9600, comm_type: 'RS-232', contact_email: 'kim@example.com', contact_name: '김연구',
      contact_org: '', contact_phone: '', data_b64: bytes.toString('base64'), data_filename: 'sample frames.bin',
      device_name: 'THW-9', device_vendor: '', request_text: '', spec_text: 'STX=0xAA',
    });

    // 3 s later the dialog closes and the form is back to its defaults; the same file can be
    // chosen again. (Waited for 3 s and then some, as every wait here: the page's timer runs
    // late on a busy machine.)
    await driver.wait(async () => (await driver.findElements(By.css('.dev-modal'))).length === 0, 18000, 'the dialog stayed open');
    await driver.findElement(By.css('.btn-dev-request')).click();
    assert.equal(await field('contact_name').getAttribute('value'), '');
    assert.equal(await field('baud_rate').getAttribute('value'), '115200');
    assert.equal(await text(driver, '.dev-file-name'), '바이너리 또는 CSV 데이터');
    await chooseFile();
    await driver.findElement(By.css('.dev-cancel')).click();

    // No source file to be found, on a screen opened afresh: the error in place of the inline
    // editor, which has no save bar; the large editor opens empty with its save bar, and what is
    // typed into it is refused by the back end for the same reason.
    rmSync(sourcePath);
    const screenShown = () => driver.findElement(By.css('.tab-content')).getAttribute('data-screen');
    await driver.findElement(By.css('.tab-btn-adv')).click();
    await driver.wait(async () => (await screenShown()) !== 'algorithm', 15000, 'the advanced screen stayed');
    await driver.findElement(By.css('.tab-btn-adv')).click();
    await driver.wait(until.elementLocated(By.css('.btn-view-source')), 15000);
    await driver.findElement(By.css('.btn-view-source')).click();
    await waitText(driver, '.source-load-err', 'thermal_calc.py를 찾을 수 없습니다', 15000);
    assert.equal((await driver.findElements(By.css('.source-save-bar'))).length, 0);
    await driver.findElement(By.css('.btn-expand')).click();
    const modalEditor = await driver.wait(until.elementLocated(By.css('textarea.source-editor-modal')), 15000);
    const modalText = () => driver.executeScript('return document.querySelector("textarea.source-editor-modal").value');
    assert.equal(await modalText(), '');
    await modalEditor.sendKeys('k = 1');
    await driver.wait(async () => (await modalText()) === 'k = 1', 15000, 'the typed text did not show');
    await clickForDialog(driver, '.source-modal-footer .btn-algo');
    assert.equal(await app.answerDialog(true), '💾 저장 + 리로드?');
    await waitText(driver, '.source-modal .source-save-msg', '❌ thermal_calc.py를 찾을 수 없습니다', 15000);
    assert.equal(existsSync(sourcePath), false);
  } finally {
    await cloud.stop();
  }
});
