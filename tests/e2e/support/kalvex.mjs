// Shared helper for end-to-end tests of the real kalvex window (used by every *.test.mjs here).
//
// scripts/e2e starts Xvfb and WebKitWebDriver and runs these tests with:
//   KALVEX_BIN           absolute path of the kalvex program
//   KALVEX_WEBDRIVER_URL address of the running WebKitWebDriver (http://127.0.0.1:PORT)
//   KALVEX_ARTIFACTS     folder for screenshots (e2e-artifacts/)
//
// launchKalvex({ dataHome, env }) starts kalvex through the driver and returns an app:
//   app.driver               the selenium-webdriver WebDriver of the window
//   app.dataHome             the XDG_DATA_HOME the program runs with (a fresh temporary folder
//                            unless one is given: pass the previous app's to test a restart)
//   app.invoke(cmd, args)    calls a command through the page's window.__KALVEX_IPC__ and
//                            resolves to { ok: value } or { err: text }
//   app.screenshot(name)     saves a PNG of the whole window into KALVEX_ARTIFACTS
//   app.quit()               ends the session (the program closes its window and exits)
// `env` adds variables for the program only, e.g. { DEMO_SPEED_FACTOR: '2000' }; they reach it
// through a small wrapper script, since the driver starts the program with its own environment.
//
// kalvexTest(name, fn) is node:test's test() with an app launched before fn(app, t) and quit
// after it; when fn fails, a screenshot named after the test is saved first.
import { test } from 'node:test';
import { mkdtempSync, writeFileSync, mkdirSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';

// The application name the program reports to the driver; the driver refuses any other
// browser name.
export const APP_NAME = 'Kalvex';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the end-to-end tests through scripts/e2e`);
  return value;
}

function shellQuote(text) {
  return `'${String(text).replaceAll("'", "'\\''")}'`;
}

// Temporary folders of this run, removed when the test process ends.
const temporary = [];
process.on('exit', () => {
  for (const dir of temporary) rmSync(dir, { recursive: true, force: true });
});
function temporaryDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  temporary.push(dir);
  return dir;
}

function wrapper(dataHome, env) {
  const dir = temporaryDir('kalvex-launch-');
  const lines = ['#!/bin/sh', `export XDG_DATA_HOME=${shellQuote(dataHome)}`];
  for (const [key, value] of Object.entries(env)) {
    if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(key)) throw new Error(`bad variable name ${key}`);
    lines.push(`export ${key}=${shellQuote(value)}`);
  }
  lines.push(`exec ${shellQuote(required('KALVEX_BIN'))} "$@"`);
  const path = join(dir, 'kalvex');
  writeFileSync(path, lines.join('\n') + '\n');
  chmodSync(path, 0o755);
  return path;
}

export async function launchKalvex({ dataHome, env = {} } = {}) {
  const home = dataHome ?? temporaryDir('kalvex-data-');
  const driver = await new Builder()
    .usingServer(required('KALVEX_WEBDRIVER_URL'))
    .withCapabilities({
      browserName: APP_NAME,
      'webkitgtk:browserOptions': { binary: wrapper(home, env), args: ['--automation'] },
    })
    .build();
  const app = {
    driver,
    dataHome: home,
    async invoke(cmd, args = {}) {
      return driver.executeAsyncScript(
        `const [cmd, args, done] = arguments;
         window.__KALVEX_IPC__.invoke(cmd, args).then(
           (value) => done({ ok: value === undefined ? null : value }),
           (err) => done({ err }));`,
        cmd, args);
    },
    async screenshot(name) {
      const dir = process.env.KALVEX_ARTIFACTS ?? 'e2e-artifacts';
      mkdirSync(dir, { recursive: true });
      const file = join(dir, `${name.replace(/[^A-Za-z0-9._-]+/g, '_')}.png`);
      writeFileSync(file, await driver.takeScreenshot(), 'base64');
      return file;
    },
    async quit() {
      if (this.ended) return;
      this.ended = true;
      await driver.quit();
    },
  };
  await waitForPage(driver);
  return app;
}

// Waits until the page has loaded and the injected script is there.
export async function waitForPage(driver, timeoutMs = 20000) {
  await driver.wait(
    () => driver.executeScript(
      'return document.readyState === "complete" && typeof window.__KALVEX_IPC__ === "object";'),
    timeoutMs, 'the page did not load');
}

export function kalvexTest(name, fn, options = {}) {
  const { launch = {}, ...testOptions } = options;
  return test(name, testOptions, async (t) => {
    const app = await launchKalvex(launch);
    try {
      await fn(app, t);
    } catch (error) {
      try {
        const file = await app.screenshot(name);
        t.diagnostic(`screenshot: ${file}`);
      } catch (shotError) {
        t.diagnostic(`no screenshot: ${shotError}`);
      }
      throw error;
    } finally {
      await app.quit().catch(() => {});
    }
  });
}
