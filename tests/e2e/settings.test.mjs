// The settings screen in the real window: edits stored across a restart with the theme applied
// at start, a manual sync against a loopback cloud server, a help link handed to the desktop's
// browser, and pictures of the whole screen in both themes.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { startFakeHttp } from './support/fake-http.mjs';
import { kalvexTest, launchKalvex, skipWalkthrough } from './support/kalvex.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'kalvex-settings-e2e-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

async function openSettings(driver) {
  const tabs = await driver.findElements(By.css('.tab-list .tab-btn'));
  await tabs[4].click();
  return driver.wait(until.elementLocated(By.css('.settings-page')), 10000);
}

async function openHome(driver) {
  const tabs = await driver.findElements(By.css('.tab-list .tab-btn'));
  await tabs[0].click();
  await driver.wait(async () => (await driver.findElements(By.css('.settings-page'))).length === 0, 15000);
}

const text = (driver, css) => driver.findElement(By.css(css)).getText();

async function replaceText(driver, css, value) {
  const field = await driver.findElement(By.css(css));
  await field.click();
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (value !== '') await field.sendKeys(value);
  assert.equal(await field.getAttribute('value'), value);
}

async function saveAndWait(driver) {
  await driver.findElement(By.css('.btn-save-settings')).click();
  await driver.wait(until.elementLocated(By.css('.saved-badge')), 15000);
}

const documentTheme = (driver) => driver.executeScript('return document.documentElement.getAttribute("data-theme");');

// Two frames, so what was just changed has been painted before a picture is taken.
const painted = (driver) => driver.executeAsyncScript(
  'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');

// The window shows the screen's top; the rest is pictured by scrolling the page a window's
// height at a time.
async function pictureWholeScreen(app, name) {
  const { driver } = app;
  const files = [];
  for (let part = 1; ; part++) {
    await painted(driver);
    files.push(await app.screenshot(`${name}-${part}`));
    const moved = await driver.executeScript(
      `const page = document.querySelector('.settings-page');
       const before = page.scrollTop;
       page.scrollTop = before + page.clientHeight - 40;
       return page.scrollTop > before;`);
    if (!moved || part >= 5) break;
  }
  await driver.executeScript('document.querySelector(".settings-page").scrollTop = 0;');
  return files;
}

kalvexTest('theme, save path and auto-save are stored, and the theme is applied at the next start', async (app, t) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  await openSettings(driver);

  // The about rows describe this very run.
  const about = await driver.executeScript(
    `return [...document.querySelectorAll('.info-row')].map((r) => [r.children[0].textContent, r.children[1].textContent]);`);
  const rows = Object.fromEntries(about);
  assert.equal(rows['버전'], '0.1.0');
  assert.match(rows['플랫폼'], /^Linux · WebKitGTK \d+\.\d+$/);
  assert.equal(rows['DB 경로'], join(app.dataHome, 'com.kalvex.app', 'kalvex.db'));
  assert.ok(existsSync(rows['DB 경로']));

  assert.equal(await documentTheme(driver), 'dark');
  for (const file of await pictureWholeScreen(app, 'settings-dark')) t.diagnostic(`screenshot: ${file}`);

  const savePath = join(scratch, 'runs');
  await driver.findElement(By.css('.theme-btn:not(.active)')).click();
  assert.equal(await documentTheme(driver), 'light');
  await replaceText(driver, '#setting-save_path', savePath);
  await driver.findElement(By.css('.toggle')).click();
  assert.equal(await driver.findElement(By.css('#setting-auto_save')).isSelected(), false);
  assert.equal(await text(driver, '.settings-header .dirty-badge'), '● 미저장 변경사항');
  assert.equal(await driver.findElements(By.css('.field-dirty')).then((l) => l.length), 1);
  t.diagnostic(`screenshot: ${await app.screenshot('settings-light-unsaved')}`);

  await saveAndWait(driver);
  assert.equal(await text(driver, '.saved-badge'), '✓ 저장 완료');
  assert.equal(await driver.findElements(By.css('.settings-header .dirty-badge')).then((l) => l.length), 0);
  const stored = await app.invoke('get_all_settings');
  assert.equal(stored.ok.theme, 'light');
  assert.equal(stored.ok.save_path, savePath);
  assert.equal(stored.ok.auto_save, '0');
  for (const file of await pictureWholeScreen(app, 'settings-light')) t.diagnostic(`screenshot: ${file}`);

  await app.quit();
  const again = await launchKalvex({ dataHome: app.dataHome });
  try {
    const d = again.driver;
    await d.wait(until.elementLocated(By.css('.tab-nav')), 10000);
    await d.wait(async () => (await documentTheme(d)) === 'light', 10000, 'the stored theme was not applied at start');
    await openSettings(d);
    assert.equal(await d.findElement(By.css('#setting-save_path')).getAttribute('value'), savePath);
    assert.equal(await d.findElement(By.css('#setting-auto_save')).isSelected(), false);
    assert.equal(await d.findElement(By.css('.theme-btn.active')).getText(), '☀️ 라이트 모드');
    assert.equal(await d.findElements(By.css('.settings-header .dirty-badge')).then((l) => l.length), 0);
  } finally {
    await again.quit();
  }
});

kalvexTest('a manual sync delivers the queued items to the cloud and says how many', async (app, t) => {
  const { driver } = app;
  const cloud = await startFakeHttp();
  t.after(() => cloud.stop());
  cloud.route('POST', '/fcm/token', { status: 200, json: {} });
  await skipWalkthrough(driver);
  await openSettings(driver);
  const syncState = () => text(driver, '.sync-state');
  const syncButton = () => driver.findElement(By.css('.sync-btn'));
  // The status row appears once its own read has answered, which may be after the settings.
  await driver.wait(until.elementLocated(By.css('.sync-state')), 15000);
  assert.equal(await syncState(), '미설정 (로컬 전용)');
  assert.equal(await syncButton().isEnabled(), false);

  // Saving an address and a key turns the row to configured at once.
  await replaceText(driver, '#setting-cloud_api_url', cloud.url);
  await replaceText(driver, '#setting-cloud_api_key', 'kx_e2e-key');
  assert.equal(await driver.findElement(By.css('#setting-cloud_api_key')).getAttribute('type'), 'password');
  await saveAndWait(driver);
  await driver.wait(async () => (await syncState()) === '연결 설정됨', 15000);
  assert.equal(await syncButton().isEnabled(), true);

  for (const token of ['token-a', 'token-b']) {
    assert.deepEqual(await app.invoke('register_fcm_token', { token }), { ok: null });
  }
  // The count is read when the screen opens.
  await openHome(driver);
  await openSettings(driver);
  await driver.wait(until.elementLocated(By.css('.sync-status-row .dirty-badge')), 15000);
  assert.equal(await text(driver, '.sync-status-row .dirty-badge'), '대기 2건');

  await syncButton().click();
  const message = await driver.wait(until.elementLocated(By.css('.sync-msg')), 10000);
  assert.equal(await message.getText(), '✓ 2건 동기화 완료');
  assert.equal(await driver.findElements(By.css('.sync-status-row .dirty-badge')).then((l) => l.length), 0);
  assert.deepEqual(cloud.requests.map((r) => [r.method, r.path, r.headers['x-api-key']]), [
    ['POST', '/fcm/token', 'kx_e2e-key'],
    ['POST', '/fcm/token', 'kx_e2e-key'],
  ]);
  assert.deepEqual(cloud.requests.map((r) => r.body.token), ['token-a', 'token-b']);
  t.diagnostic(`screenshot: ${await app.screenshot('settings-synced')}`);

  // A cloud that refuses everything: nothing delivered while an item waits is a failure.
  cloud.route('POST', '/fcm/token', { status: 500, json: {} });
  assert.deepEqual(await app.invoke('register_fcm_token', { token: 'token-c' }), { ok: null });
  // The message goes after its 3 s.
  await driver.wait(async () => (await driver.findElements(By.css('.sync-msg'))).length === 0, 18000);
  await syncButton().click();
  const failure = await driver.wait(until.elementLocated(By.css('.sync-msg')), 10000);
  assert.equal(await failure.getText(), '✕ 동기화 실패');
  assert.equal(await text(driver, '.sync-status-row .dirty-badge'), '대기 1건');
  assert.equal(cloud.requests.length, 3);
});

// A desktop whose default browser (set in the program's own data folder, where the desktop
// looks for the user's applications) is a script that writes down the address it was given.
function fakeBrowser(dataHome) {
  const opened = join(scratch, 'opened.txt');
  const script = join(scratch, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const applications = join(dataHome, 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(join(applications, 'kalvex-e2e-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=E2E Browser', `Exec=${script} %u`, 'NoDisplay=true',
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', '',
  ].join('\n'));
  writeFileSync(join(applications, 'mimeapps.list'), [
    '[Default Applications]',
    'x-scheme-handler/http=kalvex-e2e-browser.desktop',
    'x-scheme-handler/https=kalvex-e2e-browser.desktop', '',
  ].join('\n'));
  return opened;
}

test('a help link opens in the desktop browser and the window stays on the page', async () => {
  const dataHome = join(scratch, 'data');
  const opened = fakeBrowser(dataHome);
  const app = await launchKalvex({ dataHome });
  try {
    const { driver } = app;
    await skipWalkthrough(driver);
    await openSettings(driver);
    const link = await driver.findElement(By.xpath('//a[normalize-space(.)="example.com →"]'));
    await link.click();
    await driver.wait(() => existsSync(opened) && readFileSync(opened, 'utf8').includes('\n'), 10000,
      'the desktop browser was not started');
    assert.equal(readFileSync(opened, 'utf8'), 'https://www.example.com/\n');
    assert.equal(await driver.executeScript('return location.origin;'), 'kalvex://localhost');
    assert.equal((await driver.findElements(By.css('.settings-page'))).length, 1);
  } finally {
    await app.quit();
  }
});
