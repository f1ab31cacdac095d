// The page shell in the real window: tabs, language, walkthrough across a restart, theme from
// the stored setting, and the command road with its refusal of unknown commands.
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { kalvexTest, launchKalvex } from './support/kalvex.mjs';

const TABS_KO = ['🏠홈', '📊측정', '🗂이력', '📋레시피', '⚙️설정'];
const TABS_EN = ['🏠Home', '📊Measure', '🗂History', '📋Recipe', '⚙️Settings'];
const SCREENS = ['home', 'measure', 'history', 'recipe', 'settings'];

async function texts(driver, css) {
  const elements = await driver.findElements(By.css(css));
  return Promise.all(elements.map((e) => e.getText()));
}

// getText() drops the blank an emoji may carry; compare without white space.
const squeeze = (list) => list.map((s) => s.replace(/\s+/g, ''));

// The screen area names the screen it shows and holds that one screen only.
async function shownScreens(driver) {
  return driver.executeScript(
    `const area = document.querySelector('.tab-content');
     return [area.dataset.screen, area.children.length];`);
}

async function finishWalkthrough(driver) {
  const overlay = await driver.wait(until.elementLocated(By.css('.onboarding-overlay')), 10000);
  for (let i = 0; i < 3; i++) await driver.findElement(By.css('.onboarding-btn-next')).click();
  const start = driver.findElement(By.css('.onboarding-btn-next'));
  assert.equal(await start.getText(), '시작하기 🚀');
  await start.click();
  await driver.wait(until.stalenessOf(overlay), 15000);
}

async function reloadPage(driver) {
  await driver.navigate().refresh();
  await driver.wait(() => driver.executeScript(
    'return document.readyState === "complete" && !!document.querySelector(".tab-nav");'), 10000);
}

async function themeAfterSettings(driver) {
  await driver.wait(() => driver.executeScript(
    'return document.documentElement.hasAttribute("data-theme");'), 10000);
  return driver.executeScript('return document.documentElement.getAttribute("data-theme");');
}

kalvexTest('walkthrough once, then tabs and language in the real window', async (app) => {
  const { driver } = app;
  await finishWalkthrough(driver);
  assert.deepEqual(await shownScreens(driver), ['home', 1]);

  const tabs = await driver.findElements(By.css('.tab-list .tab-btn'));
  assert.deepEqual(squeeze(await texts(driver, '.tab-list .tab-btn')), TABS_KO);
  for (const [i, id] of SCREENS.entries()) {
    await tabs[i].click();
    assert.deepEqual(await shownScreens(driver), [id, 1]);
    assert.deepEqual(squeeze(await texts(driver, '.tab-btn.tab-active')), [TABS_KO[i]]);
  }
  const advanced = driver.findElement(By.css('.tab-btn-adv'));
  await advanced.click();
  assert.deepEqual(await shownScreens(driver), ['algorithm', 1]);
  await advanced.click();
  assert.deepEqual(await shownScreens(driver), ['settings', 1]);

  const toggle = driver.findElement(By.css('.lang-toggle'));
  assert.equal(await toggle.getText(), 'EN');
  await toggle.click();
  assert.equal(await toggle.getText(), '한');
  assert.deepEqual(squeeze(await texts(driver, '.tab-list .tab-btn')), TABS_EN);
  assert.equal(await driver.findElement(By.css('.tab-btn-adv')).getText().then((s) => s.replace(/\s+/g, '')), '🧪Advanced');
  await toggle.click();
  assert.deepEqual(squeeze(await texts(driver, '.tab-list .tab-btn')), TABS_KO);

  // Local storage lives in the program's data folder: after a restart the walkthrough stays
  // gone and the chosen language is kept.
  await toggle.click();
  await app.quit();
  const again = await launchKalvex({ dataHome: app.dataHome });
  try {
    await again.driver.wait(until.elementLocated(By.css('.tab-nav')), 10000);
    assert.equal((await again.driver.findElements(By.css('.onboarding-overlay'))).length, 0);
    assert.deepEqual(squeeze(await texts(again.driver, '.tab-list .tab-btn')), TABS_EN);
  } finally {
    await again.quit();
  }
});

kalvexTest('commands reach the back end, unknown ones are refused, the theme follows the setting', async (app) => {
  const { driver } = app;
  assert.deepEqual(await app.invoke('no_such_command', {}), { err: 'Command no_such_command not found' });
  assert.equal(await themeAfterSettings(driver), 'dark');

  // The shell reads the theme through invokeCommand("get_all_settings") when the page starts.
  assert.deepEqual(await app.invoke('set_setting', { key: 'theme', value: 'light' }), { ok: null });
  await reloadPage(driver);
  assert.equal(await themeAfterSettings(driver), 'light');
  assert.equal(await driver.executeScript(
    'return getComputedStyle(document.querySelector(".tab-nav")).backgroundColor;'), 'rgb(255, 255, 255)');

  assert.deepEqual(await app.invoke('set_setting', { key: 'theme', value: 'sepia' }), { ok: null });
  await reloadPage(driver);
  assert.equal(await themeAfterSettings(driver), 'dark');
});

kalvexTest('screenshots of the home frame in both themes and languages', async (app) => {
  const { driver } = app;
  // The picture is taken once the walkthrough's card is on screen, not before the first paint.
  await driver.wait(until.elementLocated(By.css('.onboarding-overlay')), 10000);
  await driver.wait(() => driver.executeScript(
    'return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));'), 15000);
  await app.screenshot('page-walkthrough-ko-dark');
  await finishWalkthrough(driver);
  for (const theme of ['dark', 'light']) {
    assert.deepEqual(await app.invoke('set_setting', { key: 'theme', value: theme }), { ok: null });
    await reloadPage(driver);
    assert.equal(await themeAfterSettings(driver), theme);
    const toggle = driver.findElement(By.css('.lang-toggle'));
    if ((await toggle.getText()) !== 'EN') await toggle.click();
    await app.screenshot(`page-home-ko-${theme}`);
    await toggle.click();
    assert.deepEqual(squeeze(await texts(driver, '.tab-list .tab-btn')), TABS_EN);
    await app.screenshot(`page-home-en-${theme}`);
  }
});
