// The recipe screen in the real window: the default recipe viewed only, a recipe created, edited
// and deleted with the back end's list read after each step, a markup-like name shown as text,
// an import through the file chooser and an export into the download folder.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { kalvexTest, skipWalkthrough } from './support/kalvex.mjs';

const MARKUP = '<img src=x onerror=alert(1)>';

async function openRecipeTab(driver) {
  const tabs = await driver.findElements(By.css('.tab-list .tab-btn'));
  await tabs[3].click();
  await driver.wait(async () => (await driver.findElements(By.css('.recipe-item'))).length === 7, 10000,
    'the seven seeded recipes did not show');
}

async function listed(app) {
  const reply = await app.invoke('list_recipes');
  assert.ok(reply.ok, `list_recipes: ${reply.err}`);
  return reply.ok;
}

async function itemNames(driver) {
  return driver.executeScript(
    `return [...document.querySelectorAll('.recipe-item-name > span:first-child')].map((e) => e.textContent);`);
}

async function item(driver, name) {
  const items = await driver.findElements(By.css('.recipe-item'));
  for (const element of items) {
    if ((await element.findElement(By.css('.recipe-item-name > span')).getText()) === name) return element;
  }
  throw new Error(`no recipe named ${name}`);
}

async function actionTexts(driver) {
  return driver.executeScript(
    `return [...document.querySelectorAll('.form-actions button')].map((b) => b.textContent);`);
}

async function retype(element, text) {
  await element.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text !== '') await element.sendKeys(text);
}

async function field(driver, label) {
  return driver.findElement(By.xpath(`//label[normalize-space()="${label}"]/following::input[1]`));
}

async function waitForList(app, check, message) {
  let last;
  await app.driver.wait(async () => check((last = await listed(app))), 15000, message);
  return last;
}

kalvexTest('recipes: the default viewed only; create, edit and delete reach the back end; a markup name stays text', async (app) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  // Any script that a name managed to run would trip this.
  await driver.executeScript('window.__alerts = 0; window.alert = () => { window.__alerts += 1; };');
  await openRecipeTab(driver);

  await (await item(driver, '기본 THW 레시피')).click();
  assert.equal(await driver.findElement(By.css('.recipe-form > h2')).getText(), '레시피 편집');
  assert.deepEqual(await actionTexts(driver), ['취소']);

  await driver.findElement(By.xpath('//button[text()="+ 새 레시피"]')).click();
  await retype(await field(driver, '레시피 이름'), `  ${MARKUP} `);
  await retype(await field(driver, '설명 (선택)'), 'e2e run');
  await retype(await field(driver, '측정 전류 (mA)'), '');
  await retype(await field(driver, '측정 시간 (초)'), '2.5');
  await driver.findElement(By.xpath('//button[text()="저장"]')).click();
  await driver.wait(until.elementLocated(By.css('.recipe-placeholder .form-msg')), 15000);

  const created = (await waitForList(app, (l) => l.length === 8, 'the new recipe is not listed'))
    .find((r) => r.name === MARKUP);
  assert.ok(created, 'created under its trimmed name');
  assert.equal(created.description, 'e2e run');
  assert.equal(created.is_default, false);
  assert.deepEqual(JSON.parse(created.recipe_json), {
    wire_resistance_ohm_per_m: 50, measurement_duration_sec: 2, sample_rate_hz: 100, current_ma: null, warmup_minutes: 30,
  });
  await driver.wait(async () => (await itemNames(driver)).includes(MARKUP), 15000);
  assert.equal(await driver.executeScript('return document.querySelectorAll(".recipe-layout img").length;'), 0);

  // Edit: the stored values come back, the emptied current as an empty field.
  await (await item(driver, MARKUP)).click();
  assert.deepEqual(await actionTexts(driver), ['저장', '취소', 'JSON 내보내기']);
  assert.equal(await (await field(driver, '측정 전류 (mA)')).getAttribute('value'), '');
  assert.equal(await (await field(driver, '측정 시간 (초)')).getAttribute('value'), '2');
  await retype(await field(driver, '레시피 이름'), 'Edited in the window');
  await retype(await field(driver, '측정 전류 (mA)'), '880');
  // The picture once the typed values are painted, not an earlier frame.
  await driver.executeAsyncScript('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
  await app.screenshot('recipe-edit-form');
  await driver.findElement(By.css('.lang-toggle')).click();
  await driver.wait(until.elementLocated(By.xpath("//h2[text()='Edit Recipe']")), 15000);
  await app.screenshot('recipe-edit-form-en');
  await driver.findElement(By.css('.lang-toggle')).click();
  await driver.wait(until.elementLocated(By.xpath("//h2[text()='레시피 편집']")), 15000);
  await driver.findElement(By.xpath('//button[text()="저장"]')).click();
  const edited = (await waitForList(app, (l) => l.some((r) => r.name === 'Edited in the window'), 'the edit is not stored'))
    .find((r) => r.id === created.id);
  assert.equal(JSON.parse(edited.recipe_json).current_ma, 880);
  assert.equal(edited.description, 'e2e run');

  // Delete after the confirmation dialog; a dismissed one keeps the recipe.
  await driver.wait(async () => (await itemNames(driver)).includes('Edited in the window'), 15000);
  const deleteButton = async () => (await item(driver, 'Edited in the window')).findElement(By.xpath('.//button[text()="삭제"]'));
  await (await deleteButton()).click();
  assert.equal(await app.answerDialog(false), '이 레시피를 삭제할까요?');
  assert.ok((await listed(app)).some((r) => r.id === created.id));
  await (await deleteButton()).click();
  await app.answerDialog(true);
  await waitForList(app, (l) => l.length === 7 && !l.some((r) => r.id === created.id), 'the recipe was not deleted');
  await driver.wait(async () => !(await itemNames(driver)).includes('Edited in the window'), 15000);

  assert.equal(await driver.executeScript('return window.__alerts;'), 0);
}, { timeout: 120000 });

kalvexTest('recipes: a file handed to the chooser opens a new form, saves as a new recipe and exports as it came', async (app, t) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  await openRecipeTab(driver);
  const dir = mkdtempSync(join(tmpdir(), 'kalvex-recipe-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const path = join(dir, 'from-file.json');
  writeFileSync(path, JSON.stringify({ name: 'From a 1/2 file', params: { current_ma: 520, probe: 'B' } }));

  await driver.findElement(By.css('input[type="file"]')).sendKeys(path);
  await driver.wait(until.elementLocated(By.css('.recipe-form .form-msg')), 15000);
  assert.equal(await driver.findElement(By.css('.recipe-form .form-msg')).getText(), 'JSON 불러옴 — 저장 버튼으로 확정하세요');
  assert.equal(await driver.findElement(By.css('.recipe-form > h2')).getText(), '새 레시피');
  assert.equal(await (await field(driver, '레시피 이름')).getAttribute('value'), 'From a 1/2 file');
  assert.equal(await (await field(driver, '측정 전류 (mA)')).getAttribute('value'), '520');
  await driver.findElement(By.xpath('//button[text()="저장"]')).click();
  const stored = (await waitForList(app, (l) => l.length === 8, 'the import was not saved')).find((r) => r.name === 'From a 1/2 file');
  assert.equal(stored.recipe_json,
    '{"wire_resistance_ohm_per_m":50,"measurement_duration_sec":5,"sample_rate_hz":100,"current_ma":520,"warmup_minutes":30,"probe":"B"}');

  await driver.wait(async () => (await itemNames(driver)).includes('From a 1/2 file'), 15000);
  // The save's message goes 2 s after the save (waited for longer: the page's timer runs late on a
  // busy machine), so that any message seen after the export is the export's.
  await driver.wait(async () => (await formMessageText(driver)) === null, 17000, "the save's message stayed");
  await (await item(driver, 'From a 1/2 file')).findElement(By.xpath('.//button[text()="내보내기"]')).click();
  // The slash, which the web view would take for a folder, is kept as "_" like the blanks.
  const saved = await app.waitForDownload('From_a_1_2_file.json');
  assert.equal(readFileSync(saved, 'utf8'), JSON.stringify({
    name: 'From a 1/2 file',
    description: null,
    params: { wire_resistance_ohm_per_m: 50, measurement_duration_sec: 5, sample_rate_hz: 100, current_ma: 520, warmup_minutes: 30, probe: 'B' },
  }, null, 2));
  // A saved file is not announced.
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  assert.equal(await formMessageText(driver), null);
}, { timeout: 120000 });

async function formMessageText(driver) {
  return driver.executeScript('return document.querySelector(".form-msg")?.textContent ?? null;');
}

/** Waits for a form message that starts with `start` and resolves to it as it was seen. */
async function formMessageStarting(driver, start) {
  let text = null;
  await driver.wait(async () => (text = await formMessageText(driver))?.startsWith(start), 10000, `a message "${start}…"`);
  return text;
}

const LONE_SURROGATE_TEXT =
  'invalid text: a string holds a lone surrogate (half of a UTF-16 surrogate pair), which is not valid Unicode text';

kalvexTest('recipes: a name holding half of a surrogate pair is refused for that; an export that cannot be saved says why', async (app, t) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  await openRecipeTab(driver);
  const dir = mkdtempSync(join(tmpdir(), 'kalvex-recipe-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const path = join(dir, 'half-pair.json');
  // The file's JSON escape gives the page a text with a lone lead surrogate.
  writeFileSync(path, '{"name":"Epoxy \\ud800 run","params":{"current_ma":520}}');
  await driver.findElement(By.css('input[type="file"]')).sendKeys(path);
  await driver.wait(async () => (await formMessageText(driver)) === 'JSON 불러옴 — 저장 버튼으로 확정하세요', 15000);
  await driver.findElement(By.xpath('//button[text()="저장"]')).click();
  assert.equal(await formMessageStarting(driver, '오류: '), `오류: ${LONE_SURROGATE_TEXT}`);
  assert.equal((await listed(app)).length, 7, 'nothing was stored');
  // The same for any call, a setting's for one.
  const refused = await driver.executeAsyncScript(`const done = arguments[0];
    window.__KALVEX_IPC__.invoke('set_setting', { key: 'language', value: 'a' + String.fromCharCode(0xd800) + 'b' })
      .then(() => done('accepted'), (e) => done(e));`);
  assert.equal(refused, LONE_SURROGATE_TEXT);
  assert.deepEqual(await app.invoke('get_setting', { key: 'language' }), { ok: 'ko' });

  // The download folder cannot be made: a plain file stands in its place.
  mkdirSync(dirname(app.downloadDir), { recursive: true });
  writeFileSync(app.downloadDir, 'not a folder');
  await (await item(driver, '저열전도 시료 (에어로겔·고분자폼)')).findElement(By.xpath('.//button[text()="내보내기"]')).click();
  assert.match(await formMessageStarting(driver, 'JSON 내보내기 실패: '),
    /^JSON 내보내기 실패: the download folder .*Downloads cannot be created: \S/);
  assert.equal(readFileSync(app.downloadDir, 'utf8'), 'not a folder');
}, { timeout: 120000 });

kalvexTest('recipes: a file nested 100,000 levels deep and one over 1 MiB are refused at import', async (app, t) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  await openRecipeTab(driver);
  const dir = mkdtempSync(join(tmpdir(), 'kalvex-recipe-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const nested = join(dir, 'nested.json');
  writeFileSync(nested, `{"name":"Nested","params":${'{"a":'.repeat(100_000)}1${'}'.repeat(100_000)}}`);
  const big = join(dir, 'big.json');
  writeFileSync(big, JSON.stringify({ name: 'Big', pad: 'x'.repeat(1024 * 1024) }));
  const message = async () => driver.findElement(By.css('.recipe-placeholder .form-msg')).getText().catch(() => null);

  const input = await driver.findElement(By.css('input[type="file"]'));
  await input.sendKeys(nested);
  await driver.wait(async () => (await message()) === 'JSON 파싱 오류', 10000, 'the nested file is refused');
  await input.sendKeys(big);
  await driver.wait(async () => (await message()) === '파일이 너무 큽니다 (최대 1 MiB)', 10000, 'the large file is refused');
  assert.equal((await driver.findElements(By.css('.recipe-form'))).length, 0, 'no form opened');
  assert.equal((await listed(app)).length, 7);
}, { timeout: 120000 });
