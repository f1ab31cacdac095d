// What the window does for the page on the desktop: files the page hands out land in the user's
// download folder, confirmations appear as dialogs and return the answer, and a file input takes
// a file. The page parts are made on the spot by a small script, so nothing here depends on the
// screens.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { kalvexTest } from './support/kalvex.mjs';

// Hands out a file as the screens do: an `a` element with `download`, clicked, for a blob
// (released at once, as a screen does after the click) or a data address. `bytes` is an array
// of byte values.
const HAND_OUT = `
  const [name, bytes, kind] = arguments;
  const data = new Uint8Array(bytes);
  const a = document.createElement('a');
  a.download = name;
  let url = null;
  if (kind === 'blob') {
    url = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
    a.href = url;
  } else {
    a.href = 'data:application/octet-stream;base64,' + btoa(String.fromCharCode(...data));
  }
  document.body.append(a);
  a.click();
  a.remove();
  if (url) URL.revokeObjectURL(url);
`;

function bytesOf(text) {
  return [...Buffer.from(text)];
}

async function handOut(app, name, bytes, kind = 'blob') {
  await app.driver.executeScript(HAND_OUT, name, bytes, kind);
}

// No hidden half-written file is left beside the downloads.
function assertNoLeftovers(app) {
  const hidden = app.downloads().filter((f) => f.startsWith('.') || f.endsWith('.wkdownload'));
  assert.deepEqual(hidden, [], 'nothing unfinished stays in the download folder');
}

kalvexTest('a page download lands in the download folder under its name, never over another file', async (app) => {
  // Every byte value, so a text conversion on the way would show.
  const png = Array.from({ length: 256 }, (_, i) => i);
  await handOut(app, 'chart.png', png);
  assert.deepEqual([...readFileSync(await app.waitForDownload('chart.png'))], png);

  // The same name again, as a data address this time: numbered, the first kept.
  await handOut(app, 'chart.png', bytesOf('second'), 'data');
  assert.equal(readFileSync(await app.waitForDownload('chart (1).png'), 'utf8'), 'second');
  await handOut(app, 'chart.png', bytesOf('third'));
  assert.equal(readFileSync(await app.waitForDownload('chart (2).png'), 'utf8'), 'third');
  assert.deepEqual([...readFileSync(join(app.downloadDir, 'chart.png'))], png);

  // A file of the user's that is there already is never replaced; a name without extension is
  // numbered at its end.
  writeFileSync(join(app.downloadDir, 'recipe.json'), 'mine');
  await handOut(app, 'recipe.json', bytesOf('{"a":1}'));
  assert.equal(readFileSync(await app.waitForDownload('recipe (1).json'), 'utf8'), '{"a":1}');
  assert.equal(readFileSync(join(app.downloadDir, 'recipe.json'), 'utf8'), 'mine');
  await handOut(app, 'README', bytesOf('1'));
  await app.waitForDownload('README');
  await handOut(app, 'README', bytesOf('2'), 'data');
  assert.equal(readFileSync(await app.waitForDownload('README (1)'), 'utf8'), '2');
  assertNoLeftovers(app);
});

kalvexTest('a download name with "/", ".." or control characters stays inside the download folder', async (app) => {
  const parent = dirname(app.downloadDir);
  const names = ['../escape.txt', '../../up/../twice.txt', 'sub/dir\\file.txt', '..', '\u0007bell\n.txt', '', '.hidden'];
  const sent = names.flatMap((name) => [[name, 'blob'], [name, 'data']]);
  for (const [i, [name, kind]] of sent.entries()) {
    const before = app.downloads().length;
    await handOut(app, name, bytesOf(`file ${i}`), kind);
    await app.driver.wait(() => app.downloads().filter((f) => !f.startsWith('.')).length > before, 10000,
      `the download named ${JSON.stringify(name)} did not arrive`);
  }
  const saved = app.downloads();
  for (const file of saved) await app.waitForDownload(file);
  assertNoLeftovers(app);
  // A name with nothing usable left (and a data address without a name) is "download".
  assert.deepEqual(saved, [
    'dir_file (1).txt', 'dir_file.txt',
    'download', 'download (1)', 'download (2)', 'download (3)', 'download (4)', 'download (5)',
    'escape (1).txt', 'escape.txt', 'hidden', 'hidden (1)', 'twice (1).txt', 'twice.txt']);
  // Each landed as a plain file of the folder itself, with a plain name.
  const contents = new Set();
  for (const file of saved) {
    assert.doesNotMatch(file, /[/\\\u0000-\u001f\u007f]/);
    assert.ok(file !== '.' && file !== '..' && !file.startsWith('.'), `plain name: ${JSON.stringify(file)}`);
    contents.add(readFileSync(join(app.downloadDir, file), 'utf8'));
  }
  assert.deepEqual([...contents].sort(), sent.map((_, i) => `file ${i}`).sort());
  assert.deepEqual(readdirSync(parent), ['Downloads'], 'nothing was written beside the folder');
});

// Collects what the window says about each download ("download:ended") into window.__ended.
const HEAR_DOWNLOADS = `
  const done = arguments[0];
  window.__ended = [];
  const ipc = window.__KALVEX_IPC__;
  ipc.invoke('plugin:event|listen', { event: 'download:ended', target: { kind: 'Any' },
    handler: ipc.transformCallback((e) => window.__ended.push(e.payload)) }).then(() => done(true), (e) => done(String(e)));
`;

async function endedDownloads(app, count) {
  await app.driver.wait(async () => (await app.driver.executeScript('return window.__ended.length;')) >= count, 10000,
    `the window did not say how download ${count} ended`);
  return app.driver.executeScript('return window.__ended;');
}

// A folder no one can write in: for root, whom permissions do not stop, made immutable as well.
// Returns the function that undoes it.
function readOnlyFolder(dir) {
  mkdirSync(dir, { recursive: true });
  chmodSync(dir, 0o555);
  if (process.getuid?.() !== 0) return () => chmodSync(dir, 0o755);
  execFileSync('chattr', ['+i', dir]);
  return () => {
    execFileSync('chattr', ['-i', dir]);
    chmodSync(dir, 0o755);
  };
}

kalvexTest('the page hears how each download ended: saved with its path, or why not, with no file left', async (app, t) => {
  assert.equal(await app.driver.executeAsyncScript(HEAR_DOWNLOADS), true);
  // The download folder's place is taken by a plain file, so the folder cannot be made.
  mkdirSync(dirname(app.downloadDir), { recursive: true });
  writeFileSync(app.downloadDir, 'not a folder');
  await handOut(app, 'lost.json', bytesOf('{}'));
  const [lost] = await endedDownloads(app, 1);
  assert.match(lost.url, /^blob:kalvex:\/\/localhost\//);
  assert.equal(lost.saved, false);
  assert.equal(lost.path, null);
  assert.match(lost.error, /^the download folder .*Downloads cannot be created: \S/);
  assert.match(app.log(), /download of "lost\.json" failed: the download folder .*Downloads cannot be created: \S/);
  assert.deepEqual(readdirSync(dirname(app.downloadDir)), ['Downloads']);
  assert.equal(readFileSync(app.downloadDir, 'utf8'), 'not a folder');

  // A folder that is there but read-only.
  rmSync(app.downloadDir);
  const undo = readOnlyFolder(app.downloadDir);
  t.after(undo);
  await handOut(app, 'locked.json', bytesOf('{}'), 'data');
  const locked = (await endedDownloads(app, 2))[1];
  assert.equal(locked.saved, false);
  assert.match(locked.error, /^cannot create a file in .*Downloads: (Permission denied|Operation not permitted)$/);
  assert.deepEqual(app.downloads(), []);

  // Writable again: saved, and said so with the file's place.
  undo();
  await handOut(app, 'kept.json', bytesOf('{"a":1}'));
  const kept = (await endedDownloads(app, 3))[2];
  assert.deepEqual({ ...kept, url: undefined }, { url: undefined, saved: true, path: join(app.downloadDir, 'kept.json'), error: null });
  assert.equal(readFileSync(kept.path, 'utf8'), '{"a":1}');
  // The window goes on: the page still answers.
  assert.equal(await app.driver.executeScript('return 6 * 7;'), 42);
});

kalvexTest('window.confirm shows a dialog whose answer the page gets: accepted true, dismissed false', async (app, t) => {
  const { driver } = app;
  const ask = (text) => driver.executeScript(
    'const text = arguments[0]; window.__answer = undefined; setTimeout(() => { window.__answer = confirm(text); }, 0);', text);
  await ask('측정을 삭제할까요?');
  assert.equal(await app.answerDialog(true), '측정을 삭제할까요?');
  assert.equal(await driver.executeScript('return window.__answer;'), true);

  await ask('Discard the recipe?');
  assert.equal(await app.answerDialog(false), 'Discard the recipe?');
  assert.equal(await driver.executeScript('return window.__answer;'), false);

  // The page waits for the answer, however long the dialog stays open.
  await ask('Still there?');
  await driver.wait(until.alertIsPresent(), 15000, 'no dialog appeared');
  await driver.sleep(500);
  assert.equal(await driver.switchTo().alert().getText(), 'Still there?');
  assert.equal(await app.answerDialog(true), 'Still there?');
  assert.equal(await driver.executeScript('return window.__answer;'), true);
});

kalvexTest('a file set on a file input through the driver is read by the page', async (app) => {
  const { driver } = app;
  const dir = mkdtempSync(join(tmpdir(), 'kalvex-upload-'));
  const file = join(dir, 'recipe-import.json');
  const text = '{"name":"유리 기준 시료","wire_resistance_ohm_per_m":50}';
  writeFileSync(file, text);
  await driver.executeScript(`
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.json,application/json';
    input.id = 'probe-file';
    input.style.cssText = 'position:fixed;top:8px;left:8px;z-index:99999';
    input.addEventListener('change', () => {
      const picked = input.files[0];
      const reader = new FileReader();
      reader.onload = () => { window.__picked = { name: picked.name, size: picked.size, text: reader.result }; };
      reader.readAsText(picked);
    });
    document.body.append(input);`);
  await driver.findElement(By.id('probe-file')).sendKeys(file);
  await driver.wait(() => driver.executeScript('return window.__picked ?? null;'), 15000, 'the page read no file');
  assert.deepEqual(await driver.executeScript('return window.__picked;'),
    { name: 'recipe-import.json', size: Buffer.byteLength(text), text });
});
