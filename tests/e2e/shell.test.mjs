// The window and the page wire of the real program, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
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
  const listen = await app.invoke('plugin:event|listen', { event: 'device:state', target: { kind: 'Any' }, handler: 1 });
  assert.equal(typeof listen.ok, 'number');
  assert.deepEqual(await app.invoke('plugin:event|unlisten', { event: 'device:state', eventId: listen.ok }), { ok: null });
  assert.deepEqual(await app.invoke('no_such_command'), { err: 'Command no_such_command not found' });
  assert.deepEqual(await app.invoke('plugin:window|close'), { err: 'Command plugin:window|close not found' });
  assert.deepEqual(await app.invoke('plugin:shell|execute', { program: 'sh' }),
    { err: 'Command plugin:shell|execute not found' });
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
  await app.quit();
  const again = await launchKalvex({ dataHome: app.dataHome });
  try {
    assert.equal(await again.driver.executeScript('return localStorage.getItem("kalvex_e2e_probe");'), '측정 42');
  } finally {
    await again.quit();
  }
});
