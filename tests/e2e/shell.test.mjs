// The window and the page wire of the real program, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { kalvexTest, launchKalvex } from './support/kalvex.mjs';

kalvexTest('the window opens at 1280 x 800 and does not shrink below 1024 x 640', async ({ driver }) => {
  const win = driver.manage().window();
  const start = await win.getRect();
  assert.deepEqual([start.width, start.height], [1280, 800]);
  await win.setRect({ width: 600, height: 400 });
  const small = await win.getRect();
  assert.deepEqual([small.width, small.height], [1024, 640]);
  await win.setRect({ width: 1500, height: 900 });
  const large = await win.getRect();
  assert.deepEqual([large.width, large.height], [1500, 900]);
});

kalvexTest('commands through the page resolve, and unknown ones reject', async (app) => {
  const scenarios = await app.invoke('get_scenarios');
  assert.equal(scenarios.ok.length, 3);
  const listen = await app.invoke('plugin:event|listen', { event: 'device:state', target: { kind: 'Any' }, handler: 1 });
  assert.equal(typeof listen.ok, 'number');
  assert.deepEqual(await app.invoke('plugin:event|unlisten', { event: 'device:state', eventId: listen.ok }), { ok: null });
  assert.deepEqual(await app.invoke('no_such_command'), { err: 'Command no_such_command not found' });
  assert.deepEqual(await app.invoke('plugin:window|close'), { err: 'Command plugin:window|close not found' });
  assert.deepEqual(await app.invoke('plugin:shell|execute', { program: 'sh' }),
    { err: 'Command plugin:shell|execute not found' });
});

kalvexTest('two listeners of one event both receive it, an unlistened one does not', async (app) => {
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const ipc = window.__KALVEX_IPC__;
    const got = { a: [], b: [], gone: [] };
    const listen = (list) => ipc.invoke('plugin:event|listen', {
      event: 'device:state', target: { kind: 'Any' },
      handler: ipc.transformCallback((e) => got[list].push(e)) });
    (async () => {
      const ids = { a: await listen('a'), b: await listen('b'), gone: await listen('gone') };
      await ipc.invoke('plugin:event|unlisten', { event: 'device:state', eventId: ids.gone });
      await ipc.invoke('start_demo', { scenarioIndex: 0 });
      while (got.a.length < 1 || got.b.length < 1) await new Promise((r) => setTimeout(r, 5));
      done({ got, ids });
    })().catch((e) => done({ error: String(e) }));`);
  assert.equal(result.error, undefined);
  const { got, ids } = result;
  assert.deepEqual(got.a, [{ event: 'device:state', id: ids.a, payload: 'CONNECTED' }]);
  assert.deepEqual(got.b, [{ event: 'device:state', id: ids.b, payload: 'CONNECTED' }]);
  assert.deepEqual(got.gone, []);
});

kalvexTest('links to file: and javascript: addresses are refused by the back end', async (app) => {
  for (const path of ['file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,x']) {
    assert.deepEqual(await app.invoke('plugin:shell|open', { path }),
      { err: 'refused to open the link: only http, https, mailto and tel addresses are opened' }, path);
  }
});

kalvexTest('navigation away from the page is refused', async ({ driver }) => {
  await driver.executeScript('window.marker = 1; location.href = "https://example.com/";');
  // A refused navigation leaves the document in place; a few frames give an accepted one time.
  await driver.executeAsyncScript(
    'const done = arguments[0]; let n = 5; const step = () => (--n ? requestAnimationFrame(step) : done()); requestAnimationFrame(step);');
  assert.deepEqual(await driver.executeScript('return [location.origin, window.marker];'), ['kalvex://localhost', 1]);
});

kalvexTest('local storage survives a restart', async (app) => {
  await app.driver.executeScript('localStorage.setItem("kalvex_e2e_probe", "측정 42");');
  // The engine writes local storage to its SQLite file (through the write-ahead log) a moment
  // after the page sets it, and a quit on a busy machine can come first. The case is that the
  // next start reads that file, so the program quits once the value (UTF-16LE) is in it.
  const value = Buffer.from('측정 42', 'utf16le');
  await app.driver.wait(() => readdirSync(app.dataHome, { recursive: true })
    .filter((f) => /\.localstorage(-wal)?$/.test(String(f)))
    .some((f) => readFileSync(join(app.dataHome, String(f))).includes(value)), 60000, 'the value never reached the storage file');
  await app.quit();
  const again = await launchKalvex({ dataHome: app.dataHome });
  try {
    assert.equal(await again.driver.executeScript('return localStorage.getItem("kalvex_e2e_probe");'), '측정 42');
  } finally {
    await again.quit();
  }
});
