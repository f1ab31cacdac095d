// The home screen in the real window: after a demonstration measurement saved through the measure
// screen, the recent and week cards show it, and every quick action opens its screen; with the
// list unreadable, the week card stays at loading.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { kalvexTest, skipWalkthrough } from './support/kalvex.mjs';

const shownScreen = (driver) => driver.findElement(By.css('.tab-content')).getAttribute('data-screen');

async function openTab(driver, index) {
  const tabs = await driver.findElements(By.css('.tab-list .tab-btn'));
  await tabs[index].click();
}

kalvexTest('home: a saved measurement in the recent and week cards; the quick actions', async (app) => {
  const { driver } = app;
  await skipWalkthrough(driver);

  // Before any measurement: the empty lines, and the instrument never connected.
  await driver.wait(until.elementLocated(By.css('.home-week .card-line')), 10000);
  await driver.wait(async () => (await driver.findElement(By.css('.home-week')).getText()).includes('최근 7일간 분석된 측정 없음'), 15000);
  assert.match(await driver.findElement(By.css('.home-recent')).getText(), /저장된 측정 기록 없음/);

  // One demonstration run through the measure screen, saved by the real back end.
  await openTab(driver, 1);
  await driver.wait(async () => (await driver.findElements(By.css('.scenario-btn'))).length === 3, 10000, 'no scenarios');
  await driver.findElement(By.css('.btn-demo')).click();
  await driver.wait(until.elementLocated(By.css('.measure-page[data-phase="done"]')), 60000, 'the run did not finish');
  const shownK = (await driver.findElement(By.css('.result-k')).getText()).split(' ')[0];
  const saved = await app.invoke('list_measurements');
  assert.equal(saved.ok.length, 1);

  await openTab(driver, 0);
  await driver.wait(until.elementLocated(By.css('.recent-table tbody tr')), 10000);
  const cells = await driver.findElements(By.css('.recent-table tbody tr td'));
  const texts = await Promise.all(cells.map((c) => c.getText()));
  assert.match(texts[0], /^\d{1,2}\/\d{1,2} \d{2}:\d{2}$/);
  assert.equal(texts[1], saved.ok[0].thermal_conductivity.toFixed(4));
  assert.equal(Number(texts[1]).toFixed(4), Number(shownK).toFixed(4));
  assert.equal(texts[3], String(saved.ok[0].frame_count));
  const weekValues = await driver.findElements(By.css('.week-value'));
  assert.equal(await weekValues[0].getText(), '1');
  assert.equal(await weekValues[1].getText(), saved.ok[0].thermal_conductivity.toFixed(3));
  const device = await driver.findElements(By.css('.status-row-value'));
  assert.equal(await device[0].getText(), '연결 안 됨');

  await app.screenshot('home-ko');
  await driver.findElement(By.css('.lang-toggle')).click();
  await driver.wait(async () => (await driver.findElement(By.css('.home-recent .card-title')).getText()).length > 0, 15000);
  await app.screenshot('home-en');
  await driver.findElement(By.css('.lang-toggle')).click();

  // Each quick action opens its screen; the home screen is opened again between them.
  for (const [index, target] of [[0, 'measure'], [1, 'history'], [2, 'recipe'], [3, 'algorithm']]) {
    await openTab(driver, 0);
    await driver.wait(until.elementLocated(By.css('.action-btn')), 10000);
    const actions = await driver.findElements(By.css('.action-btn'));
    await actions[index].click();
    await driver.wait(async () => (await shownScreen(driver)) === target, 10000, `action ${index} did not open ${target}`);
    if (target === 'algorithm') await driver.findElement(By.css('.tab-btn-adv')).click();
  }
  await openTab(driver, 0);
  await driver.wait(until.elementLocated(By.css('.recent-table tbody tr')), 10000);
  await driver.findElement(By.css('.recent-table tbody tr td')).click();
  await driver.wait(async () => (await shownScreen(driver)) === 'history', 10000);

  // The measurement list cannot be read (its table renamed away beside the running program),
  // though one measurement is stored: the week card stays at loading instead of saying that none
  // was analysed.
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', join(app.dataHome, 'com.kalvex.app', 'kalvex.db'),
    'ALTER TABLE measurements RENAME TO measurements_away;']);
  await openTab(driver, 0);
  await driver.wait(until.elementLocated(By.css('.home-week')), 10000);
  // The sidecar row has its answer once the screen's requests, the list's among them, have gone
  // out; the back end answers them in turn, so the list's refusal has reached the page before
  // the same command sent from here is refused.
  await driver.wait(async () => {
    const values = await driver.findElements(By.css('.home-status .status-row-value'));
    return values.length === 3 && (await values[1].getText()) !== '확인 중...';
  }, 18000, 'the sidecar check never ended');
  assert.match((await app.invoke('list_measurements')).err ?? '', /no such table: measurements/);
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  assert.equal(await driver.findElement(By.css('.home-week .card-line')).getText(), '불러오는 중...');
  assert.match(await driver.findElement(By.css('.home-recent')).getText(), /저장된 측정 기록 없음/);
}, { launch: { env: { DEMO_SPEED_FACTOR: '1e9' } } });
