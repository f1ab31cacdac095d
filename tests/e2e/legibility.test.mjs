// What a user must be able to see in the real window, at the window's usual size (1280 × 800) and
// at its smallest (1024 × 640): the outcome of a form where the user pressed its button, screens
// that scroll as a whole, failures drawn in the error colour and successes in green, units as
// written, and a font for every character of the page's texts.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { deadPort, startFakeHttp } from './support/fake-http.mjs';
import { kalvexTest, skipWalkthrough } from './support/kalvex.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const scratch = mkdtempSync(join(tmpdir(), 'kalvex-legibility-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 640 },
];

async function resize(driver, { width, height }) {
  await driver.manage().window().setRect({ width, height });
  await driver.wait(
    () => driver.executeScript('return [innerWidth, innerHeight];').then(([w, h]) => w === width && h === height),
    10000, `the page never measured ${width} × ${height}`);
}

async function openTab(driver, index, css) {
  await (await driver.findElements(By.css('.tab-list .tab-btn')))[index].click();
  return driver.wait(until.elementLocated(By.css(css)), 10000);
}

async function openAdvanced(driver) {
  await driver.findElement(By.css('.tab-btn-adv')).click();
  await driver.wait(until.elementLocated(By.css('.algorithm-page')), 10000);
}

// Where the element stands for the user: 'in view' when the whole of it lies inside the window
// and inside every box that scrolls or clips it (up to a fixed dialog layer, which stands in the
// window itself), and nothing else is drawn over its middle.
const WHERE = `
  const el = document.querySelector(arguments[0]);
  if (!el) return 'absent';
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return 'not drawn';
  const outside = (b) => r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5;
  for (let box = el; box && box !== document.body; box = box.parentElement) {
    const style = getComputedStyle(box);
    if (box !== el && /auto|scroll|hidden/.test(style.overflowX + style.overflowY) && outside(box.getBoundingClientRect())) {
      return 'cut off by .' + String(box.className).split(' ')[0] + ' (' + Math.round(r.top) + '..' + Math.round(r.bottom) + ')';
    }
    if (style.position === 'fixed') break;
  }
  if (outside({ top: 0, left: 0, bottom: innerHeight, right: innerWidth })) {
    return 'outside the window (' + Math.round(r.top) + '..' + Math.round(r.bottom) + ' of ' + innerHeight + ')';
  }
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return el.contains(hit) ? 'in view' : 'covered by ' + (hit ? hit.className : 'nothing');
`;

/** Waits until the element reads `text` and is wholly in view; fails saying where it is. */
async function seeText(driver, css, text, label) {
  let where = 'absent';
  let shown = null;
  // Read in one script, so that the element cannot go between finding it and reading it.
  await driver.wait(async () => {
    [shown, where] = await driver.executeScript(
      `const el = document.querySelector(arguments[0]); return [el ? el.innerText : null, (() => { ${WHERE} })()];`, css);
    return shown === text && where === 'in view';
  }, 10000).catch(() => {
    throw new Error(`${label}: ${css} reads ${JSON.stringify(shown)} and is ${where}`);
  });
}

// The colour the page's stylesheet gives a variable (e.g. --accent2), as the engine resolves it.
const COLOUR_OF = `
  const probe = document.createElement('span');
  probe.style.color = 'var(' + arguments[0] + ')';
  document.body.append(probe);
  const colour = getComputedStyle(probe).color;
  probe.remove();
  return colour;`;

async function assertColour(driver, css, variable, label) {
  const [colour, want] = await Promise.all([
    driver.executeScript('return getComputedStyle(document.querySelector(arguments[0])).color;', css),
    driver.executeScript(COLOUR_OF, variable),
  ]);
  assert.equal(colour, want, `${label} is drawn in ${colour}, not ${variable} (${want})`);
}

/** The request form's fields are set through their keys, as a user types them. */
async function typeInto(driver, name, text) {
  const field = await driver.findElement(By.css(`.dev-modal [name="${name}"]`));
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text !== '') await field.sendKeys(text);
}

/** Scrolls the request form's body back to its top, where a user starts. */
const toTopOfForm = (driver) => driver.executeScript('document.querySelector(".dev-modal-body").scrollTop = 0;');

kalvexTest('the request form\'s result is in view whenever it changes, at both window sizes', async (app) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  const cloud = await startFakeHttp();
  try {
    cloud.route('POST', '/dev-request', { status: 201, json: { data: { request_id: 'req-91' } } });
    await openAdvanced(driver);
    for (const size of SIZES) {
      const at = `${size.width} × ${size.height}`;
      await resize(driver, size);
      await driver.findElement(By.css('.btn-dev-request')).click();
      await driver.wait(until.elementLocated(By.css('.dev-modal')), 20000);

      await toTopOfForm(driver);
      await driver.findElement(By.css('.dev-submit')).click();
      await seeText(driver, '.dev-result', '이름, 이메일, 장비명은 필수입니다.', `required fields at ${at}`);

      await typeInto(driver, 'contact_name', '김민지');
      await typeInto(driver, 'contact_email', 'user@example.com');
      await typeInto(driver, 'device_name', 'THW-9');
      await toTopOfForm(driver);
      await driver.findElement(By.css('.dev-submit')).click();
      await seeText(driver, '.dev-result', '✕ 클라우드 API 미설정. 설정 페이지에서 API URL과 키를 입력하세요.', `no cloud at ${at}`);

      // Sent for real once the cloud is set; the success is seen until the dialog closes itself.
      await app.invoke('set_setting', { key: 'cloud_api_url', value: cloud.url });
      await app.invoke('set_setting', { key: 'cloud_api_key', value: 'kx_test' });
      await toTopOfForm(driver);
      await driver.findElement(By.css('.dev-submit')).click();
      await seeText(driver, '.dev-result', '✓ ID: req-91', `success at ${at}`);
      await driver.wait(() => driver.executeScript('return !document.querySelector(".dev-modal");'), 18000, 'the dialog stayed open');
      await app.invoke('set_setting', { key: 'cloud_api_url', value: '' });
    }
    assert.equal(cloud.requestsTo('POST', '/dev-request').length, 2);
  } finally {
    await cloud.stop();
  }
});

/** Holds a write lock on the program's database until `release()`: every write then fails. */
function lockDatabase(dbPath) {
  // The shell's output to a pipe is held back until it ends; a file written once is not.
  const flag = join(scratch, `locked-${Date.now()}`);
  const sqlite = spawn('sqlite3', [dbPath], { stdio: ['pipe', 'ignore', 'inherit'] });
  sqlite.stdin.write(`PRAGMA busy_timeout = 10000;\nBEGIN IMMEDIATE;\n.once ${flag}\nSELECT 'locked';\n`);
  const ended = new Promise((resolve) => sqlite.on('exit', resolve));
  return {
    held: () => existsSync(flag) && readFileSync(flag, 'utf8').includes('locked'),
    release: async () => {
      sqlite.stdin.end('ROLLBACK;\n');
      await ended;
    },
  };
}

kalvexTest('the recipe form\'s messages are in view at both window sizes, failures in the error colour', async (app) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  const notJson = join(scratch, 'broken.json');
  writeFileSync(notJson, '{ "name": ');
  const recipeFile = join(scratch, 'epoxy.json');
  writeFileSync(recipeFile, JSON.stringify({ name: '에폭시', params: { current_ma: 520 } }));
  await openTab(driver, 3, '.recipe-layout');
  await driver.wait(async () => (await driver.findElements(By.css('.recipe-item'))).length > 0, 10000, 'no recipes');
  const chooser = await driver.findElement(By.css('.recipe-file-input'));

  for (const size of SIZES) {
    const at = `${size.width} × ${size.height}`;
    await resize(driver, size);
    await driver.findElement(By.css('.recipe-list-header .btn-sm.accent')).click();
    await driver.findElement(By.css('.recipe-form .btn-algo')).click();
    await seeText(driver, '.recipe-form .form-msg', '레시피 이름을 입력하세요.', `name required at ${at}`);
    await assertColour(driver, '.recipe-form .form-msg', '--accent2', '"레시피 이름을 입력하세요."');

    await chooser.sendKeys(notJson);
    await seeText(driver, '.recipe-form .form-msg', 'JSON 파싱 오류', `not JSON at ${at}`);
    await assertColour(driver, '.recipe-form .form-msg', '--accent2', '"JSON 파싱 오류"');

    await chooser.sendKeys(recipeFile);
    await seeText(driver, '.recipe-form .form-msg', 'JSON 불러옴 — 저장 버튼으로 확정하세요', `imported at ${at}`);
    await assertColour(driver, '.recipe-form .form-msg', '--green', '"JSON 불러옴"');
  }

  // A save that the database refuses (another process holds its write lock).
  const lock = lockDatabase(join(app.dataHome, 'com.kalvex.app', 'kalvex.db'));
  try {
    await driver.wait(() => lock.held(), 10000, 'sqlite3 never held the lock');
    await driver.findElement(By.css('.recipe-form .btn-algo')).click();
    await driver.wait(() => driver.executeScript(
      'return document.querySelector(".recipe-form .form-msg")?.innerText.startsWith("오류: ") === true;'),
    20000, 'the refused save showed no "오류: …"');
    assert.equal(await driver.executeScript(WHERE, '.recipe-form .form-msg'), 'in view');
    await assertColour(driver, '.recipe-form .form-msg', '--accent2', '"오류: …"');
  } finally {
    await lock.release();
  }
  await driver.wait(() => driver.executeScript('return !document.querySelector(".recipe-form .form-msg");'), 18000);
  await driver.findElement(By.css('.recipe-form .btn-algo')).click();
  await seeText(driver, '.recipe-placeholder .form-msg', '저장 완료', 'saved');
  await assertColour(driver, '.recipe-placeholder .form-msg', '--green', '"저장 완료"');
});

// The screen area scrolls as a whole: the box under a point right of the 640 px column scrolls,
// its scroll bar stands at the window's right edge, and the column keeps its place and width.
const SCROLLING = `
  const area = document.querySelector('.tab-content').getBoundingClientRect();
  const under = document.elementFromPoint(innerWidth - 40, (area.top + area.bottom) / 2);
  let box = under;
  while (box && !(box.scrollHeight > box.clientHeight && /auto|scroll/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
  const page = document.querySelector('.settings-page');
  const sections = [...page.querySelectorAll(':scope > .settings-section')].map((s) => s.getBoundingClientRect());
  return {
    scrolls: box === page,
    right: page.getBoundingClientRect().right,
    barWidth: page.offsetWidth - page.clientWidth,
    left: Math.min(...sections.map((s) => s.left)),
    width: Math.max(...sections.map((s) => s.width)),
  };`;

// WebKitWebDriver 2.50 takes a wheel action's delta as the distance from its previous one in the
// session (200 after 200 moves nothing); every turn here goes further down than the one before,
// which scrolls down under either reading.
let wheelTurn = 0;
const nextWheelTurn = () => (wheelTurn += 200);

async function assertWholeAreaScrolls(driver, label) {
  const got = await driver.executeScript(SCROLLING);
  const width = await driver.executeScript('return innerWidth;');
  assert.equal(got.scrolls, true, `${label}: the wheel right of the column scrolls nothing`);
  assert.equal(got.right, width, `${label}: the scrolling box ends at ${got.right}, not at the window's edge`);
  assert.ok(got.barWidth > 0, `${label}: no scroll bar`);
  // The column: 32 from the left, 640 with its padding, less the scroll bar.
  assert.equal(got.left, 32, `${label}: the column moved`);
  assert.equal(got.width, 640 - 64 - got.barWidth, `${label}: the column's width changed`);
  // The wheel itself, over the free area right of the column.
  const top = () => driver.executeScript('return document.querySelector(".settings-page").scrollTop;');
  const before = await top();
  await driver.actions().scroll(width - 60, 300, 0, nextWheelTurn()).perform();
  await driver.wait(async () => (await top()) > before, 20000, `${label}: the wheel right of the column did not scroll the screen`);
  await driver.executeScript('document.querySelector(".settings-page").scrollTop = 0;');
}

/** Scrolls a button to the middle of the screen, as a user reading that section has it, and presses it. */
async function pressCentred(driver, css) {
  const button = await driver.findElement(By.css(css));
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', button);
  await button.click();
}

kalvexTest('settings and advanced screens scroll as a whole; their failures are drawn in the error colour', async (app) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  const sidecar = await startFakeHttp();
  try {
    sidecar
      .route('GET', '/health', { json: { ok: true, data: { algorithm_version: '2.4.1', uptime_sec: 5, status: 'thw' } } })
      .route('GET', '/schema', { json: { ok: false } })
      .route('POST', '/reload-algorithm', { status: 500, json: { detail: 'boom' } })
      .route('POST', '/reload-parser', { json: { ok: false, detail: 'no such parser' } });
    await app.invoke('set_setting', { key: 'sidecar_port', value: String(sidecar.port) });
    await app.invoke('set_setting', { key: 'cloud_api_url', value: `http://127.0.0.1:${await deadPort()}` });
    await app.invoke('set_setting', { key: 'cloud_api_key', value: 'kx_test' });

    for (const size of SIZES) {
      await resize(driver, size);
      await openTab(driver, 4, '.settings-page:not(.algorithm-page)');
      await assertWholeAreaScrolls(driver, `settings at ${size.width} × ${size.height}`);
      await openAdvanced(driver);
      await assertWholeAreaScrolls(driver, `advanced at ${size.width} × ${size.height}`);
    }

    // The advanced screen's failures, from a sidecar that refuses.
    await driver.wait(async () => (await driver.findElement(By.css('.status-label')).getText()) === '실행 중', 10000);
    await pressCentred(driver, '.btn-hot-reload');
    await seeText(driver, '.reload-msg', '❌', 'hot reload refused');
    await assertColour(driver, '.reload-msg', '--accent2', 'the refused hot reload');
    await pressCentred(driver, '.btn-apply-parser');
    await seeText(driver, '.parser-msg', '❌ no such parser', 'parser refused');
    await assertColour(driver, '.parser-msg', '--accent2', 'the refused parser');

    // A manual sync whose one queued item does not reach the cloud (nothing listens there).
    assert.deepEqual(await app.invoke('register_fcm_token', { token: 'push-1' }), { ok: null });
    await openTab(driver, 4, '.sync-btn');
    await pressCentred(driver, '.sync-btn');
    await seeText(driver, '.sync-msg', '✕ 동기화 실패', 'sync failed');
    await assertColour(driver, '.sync-msg', '--accent2', '"✕ 동기화 실패"');
  } finally {
    await sidecar.stop();
  }
});

kalvexTest('the histogram\'s title shows its unit as written, in both languages', async (app) => {
  const { driver } = app;
  await skipWalkthrough(driver);
  await app.invoke('start_demo', { scenarioIndex: 0 });
  await app.invoke('start_measurement');
  await app.invoke('stop_measurement');
  const saved = await app.invoke('save_current_measurement', {
    payload: { thermal_conductivity: 0.342, uncertainty: 0.002, r_squared: 0.999, slope: 1.2, algorithm_version: '1.0.0-ts', recipe_id: null, notes: null },
  });
  assert.ok('ok' in saved, JSON.stringify(saved));
  await openTab(driver, 2, '.history-layout');
  await driver.wait(until.elementLocated(By.css('.history-item')), 10000);
  await driver.findElement(By.xpath('//button[normalize-space()="통계"]')).click();
  const title = await driver.wait(until.elementLocated(By.css('.histogram-title')), 20000);
  // The text as drawn (WebDriver's text follows the stylesheet's capitals).
  assert.equal(await title.getText(), 'λ 분포 (W/m·K)');
  await driver.findElement(By.css('.lang-toggle')).click();
  await driver.wait(async () => (await title.getText()) !== 'λ 분포 (W/m·K)', 20000);
  assert.equal(await title.getText(), 'λ Distribution (W/m·K)');
});

// Draws each character on a canvas in the page's own font; one that comes out exactly as a code
// point that no font has (the engine's empty box) has no font.
const WITHOUT_GLYPH = `
  const [chars, family] = arguments;
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.font = '40px ' + family;
  const ink = (ch) => {
    ctx.clearRect(0, 0, 64, 64);
    ctx.fillText(ch, 8, 48);
    return ctx.getImageData(0, 0, 64, 64).data.join(',');
  };
  const box = ink('\\u{10FFFD}');
  return { boxesAlike: box === ink('\\u{10FFFC}'), boxInked: /[1-9]/.test(box), missing: chars.filter((ch) => ink(ch) === box) };`;

kalvexTest('every character of the page\'s texts has an installed font, "⛶" included', async (app) => {
  const { driver } = app;
  // fontconfig, which the window's engine asks: every character of the texts is covered.
  const check = (() => {
    try {
      return { ok: true, out: execFileSync(join(root, 'scripts', 'check-glyphs'), { encoding: 'utf8' }) };
    } catch (error) {
      return { ok: false, out: String(error.stdout) };
    }
  })();
  assert.ok(check.ok, `characters without a font (scripts/install-deps installs the fonts):\n${check.out}`);

  // The engine itself: none of them draws as the empty box.
  const chars = execFileSync(join(root, 'scripts', 'check-glyphs'), ['--list'], { encoding: 'utf8' }).split('\n').filter(Boolean);
  assert.ok(chars.includes('⛶'));
  const family = await driver.executeScript('return getComputedStyle(document.body).fontFamily;');
  const drawn = await driver.executeScript(WITHOUT_GLYPH, chars, family);
  assert.ok(drawn.boxInked && drawn.boxesAlike, 'the engine draws no single empty box for a character without a font');
  assert.deepEqual(drawn.missing, [], `drawn as an empty box: ${drawn.missing.join(' ')}`);
});
