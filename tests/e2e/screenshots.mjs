// Pictures of every screen of the real window, for a person to look at: home, measure, history,
// recipe, settings and advanced, in Korean and English, dark and light, at 1280 × 800 and at the
// smallest window, 1024 × 640; a few states beside them (a selected history row, the statistics,
// a recipe form with its message, the request form with its result, the source editor's
// toolbar). Not a test: run it with
//   KALVEX_SHOTS=/tmp/shots scripts/e2e screenshots.mjs
// and the PNGs land in $KALVEX_SHOTS (default: e2e-artifacts/shots).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { kalvexTest, skipWalkthrough } from './support/kalvex.mjs';

const outDir = process.env.KALVEX_SHOTS ?? join(process.env.KALVEX_ARTIFACTS ?? 'e2e-artifacts', 'shots');
const SIZES = [[1280, 800], [1024, 640]];
const SCREENS = [
  ['home', (d) => tab(d, 0, '.home-page')],
  ['measure', (d) => tab(d, 1, '.scenario-btn')],
  ['history', async (d) => {
    await tab(d, 2, '.history-item');
    await (await d.findElements(By.css('.history-item')))[0].click();
    await d.wait(async () => (await d.findElements(By.css('.history-detail canvas'))).length === 2, 10000);
  }],
  ['recipe', (d) => tab(d, 3, '.recipe-item')],
  ['settings', (d) => tab(d, 4, '.settings-header')],
  ['advanced', async (d) => {
    await d.findElement(By.css('.tab-btn-adv')).click();
    await d.wait(until.elementLocated(By.css('.algorithm-page')), 10000);
  }],
];

async function tab(driver, index, css) {
  // Leaves the advanced screen first, so that the tab's screen is the one drawn.
  if ((await driver.findElements(By.css('.algorithm-page'))).length > 0) await driver.findElement(By.css('.tab-btn-adv')).click();
  await (await driver.findElements(By.css('.tab-list .tab-btn')))[index].click();
  await driver.wait(until.elementLocated(By.css(css)), 10000);
}

async function shoot(driver, name) {
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  writeFileSync(join(outDir, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

async function setLanguage(driver, lang) {
  const toggle = await driver.findElement(By.css('.lang-toggle'));
  // The toggle names the other language: "EN" while Korean is shown.
  if ((await toggle.getText()) === (lang === 'en' ? 'EN' : '한')) await toggle.click();
}

async function saveDemo(app, figures) {
  await app.invoke('start_demo', { scenarioIndex: 0 });
  await app.invoke('start_measurement');
  await app.driver.sleep(300);
  await app.invoke('stop_measurement');
  await app.invoke('save_current_measurement', { payload: { ...figures, algorithm_version: '1.0.0-ts', recipe_id: null, notes: null } });
}

kalvexTest('screenshots of every screen', async (app) => {
  const { driver } = app;
  mkdirSync(outDir, { recursive: true });
  await skipWalkthrough(driver);
  await saveDemo(app, { thermal_conductivity: 0.3421, uncertainty: 0.0021, r_squared: 0.99912, slope: 12.3 });
  await saveDemo(app, { thermal_conductivity: 0.3398, uncertainty: 0.0034, r_squared: 0.9932, slope: 12.5 });
  await saveDemo(app, { thermal_conductivity: 0.3312, uncertainty: 0.0051, r_squared: 0.981, slope: 12.9 });

  for (const [width, height] of SIZES) {
    await driver.manage().window().setRect({ width, height });
    for (const theme of ['dark', 'light']) {
      await driver.executeScript('document.documentElement.setAttribute("data-theme", arguments[0]);', theme);
      for (const lang of ['ko', 'en']) {
        await setLanguage(driver, lang);
        for (const [name, open] of SCREENS) {
          await open(driver);
          await shoot(driver, `${name}-${lang}-${theme}-${width}x${height}`);
        }
        const at = `${lang}-${theme}-${width}x${height}`;
        // The history statistics with the histogram.
        await SCREENS[2][1](driver);
        await driver.findElement(By.css('.history-list-buttons .btn-sm:nth-child(2)')).click();
        await shoot(driver, `history-stats-${at}`);
        // A recipe form with its message under the buttons.
        await SCREENS[3][1](driver);
        await driver.findElement(By.css('.recipe-list-header .btn-sm.accent')).click();
        await driver.findElement(By.css('.recipe-form .btn-algo')).click();
        await shoot(driver, `recipe-form-${at}`);
        // The request form with its result.
        await SCREENS[5][1](driver);
        await driver.findElement(By.css('.btn-dev-request')).click();
        await driver.findElement(By.css('.dev-submit')).click();
        await driver.wait(until.elementLocated(By.css('.dev-result')), 5000);
        await shoot(driver, `dev-request-${at}`);
        await driver.findElement(By.css('.dev-cancel')).click();
        // The source editor's toolbar ("⛶" among its buttons).
        await driver.findElement(By.css('.btn-view-source')).click();
        const toolbar = await driver.wait(until.elementLocated(By.css('.source-toolbar')), 5000);
        await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', toolbar);
        await shoot(driver, `advanced-source-${at}`);
      }
    }
  }
});
