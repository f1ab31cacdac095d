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
//   app.downloadDir          the program's download folder: a private one per launch, named as
//                            XDG_DOWNLOAD_DIR in the user-dirs.dirs of a private XDG_CONFIG_HOME
//                            (that is where GLib's g_get_user_special_dir looks). The folder
//                            itself does not exist until the program saves the first download.
//   app.downloads()          the names of the files in app.downloadDir (sorted; [] when none)
//   app.waitForDownload(name, { timeoutMs })
//                            resolves to the full path of app.downloadDir/name once the file is
//                            there and complete (its size holds still and no unfinished
//                            download sits beside it); rejects after timeoutMs (10 s)
//   app.answerDialog(accept, { timeoutMs })
//                            waits for the page's script dialog (confirm, alert, prompt), accepts
//                            (true) or dismisses (false) it through WebDriver and resolves to its
//                            text. Open the dialog from a timer (setTimeout) in executeScript:
//                            a script blocked in confirm() never returns to the driver.
//   app.invoke(cmd, args)    calls a command through the page's window.__KALVEX_IPC__ and
//                            resolves to { ok: value } or { err: text }
//   app.screenshot(name)     saves a PNG of the whole window into KALVEX_ARTIFACTS
//   app.logFile, app.log()   the program's own output (standard output and error), and its text
//   app.quit()               ends the session (the program closes its window and exits)
//
// The fake loopback HTTP server for the sidecar and the cloud server is in ./fake-http.mjs.
// `env` adds variables for the program only, e.g. { DEMO_SPEED_FACTOR: '2000' }; they reach it
// through a small wrapper script, since the driver starts the program with its own environment.
//
// skipWalkthrough(driver) closes the first-run walkthrough of a fresh data folder.
//
// kalvexTest(name, fn) is node:test's test() with an app launched before fn(app, t) and quit
// after it; when fn fails, a screenshot named after the test is saved first and the end of the
// program's output is shown. A test whose session ended because the web view's web process
// ended runs once more from a fresh launch (said in its diagnostics); any other failure, or a
// second such loss, fails it.
import { test } from 'node:test';
import { mkdtempSync, writeFileSync, mkdirSync, chmodSync, rmSync, readdirSync, statSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder, By, until } from 'selenium-webdriver';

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

// A private XDG_CONFIG_HOME whose user-dirs.dirs names `downloadDir` as the download folder.
function userDirsConfig(downloadDir) {
  // GLib reads the value between the quotes as it stands: no quote or backslash in it.
  if (/["\\\n]/.test(downloadDir)) throw new Error(`unusable download folder ${downloadDir}`);
  const config = temporaryDir('kalvex-config-');
  writeFileSync(join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloadDir}"\n`);
  return config;
}

function wrapper(dataHome, configHome, env, logFile) {
  const dir = temporaryDir('kalvex-launch-');
  const lines = ['#!/bin/sh', `export XDG_DATA_HOME=${shellQuote(dataHome)}`,
    `export XDG_CONFIG_HOME=${shellQuote(configHome)}`];
  for (const [key, value] of Object.entries(env)) {
    if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(key)) throw new Error(`bad variable name ${key}`);
    lines.push(`export ${key}=${shellQuote(value)}`);
  }
  lines.push(`exec ${shellQuote(required('KALVEX_BIN'))} "$@" >>${shellQuote(logFile)} 2>&1`);
  const path = join(dir, 'kalvex');
  writeFileSync(path, lines.join('\n') + '\n');
  chmodSync(path, 0o755);
  return path;
}

export async function launchKalvex({ dataHome, env = {} } = {}) {
  const home = dataHome ?? temporaryDir('kalvex-data-');
  const downloadDir = join(temporaryDir('kalvex-downloads-'), 'Downloads');
  const logFile = join(temporaryDir('kalvex-log-'), 'kalvex.log');
  const driver = await new Builder()
    .usingServer(required('KALVEX_WEBDRIVER_URL'))
    .withCapabilities({
      browserName: APP_NAME,
      'webkitgtk:browserOptions': { binary: wrapper(home, userDirsConfig(downloadDir), env, logFile), args: ['--automation'] },
    })
    .build();
  const app = {
    driver,
    dataHome: home,
    downloadDir,
    logFile,
    log() {
      try {
        return readFileSync(logFile, 'utf8');
      } catch {
        return '';
      }
    },
    downloads() {
      try {
        return readdirSync(downloadDir).sort();
      } catch {
        return [];
      }
    },
    async waitForDownload(name, { timeoutMs = 10000 } = {}) {
      const path = join(downloadDir, name);
      let lastSize = -1;
      await driver.wait(async () => {
        let size;
        try {
          size = statSync(path).size;
        } catch {
          return false;
        }
        const busy = this.downloads().some((f) => f.endsWith('.wkdownload'));
        const settled = !busy && size === lastSize;
        lastSize = size;
        return settled;
      }, timeoutMs, `no download ${name} in ${downloadDir} (there: ${this.downloads().join(', ') || 'nothing'})`, 100);
      return path;
    },
    async answerDialog(accept, { timeoutMs = 15000 } = {}) {
      await driver.wait(until.alertIsPresent(), timeoutMs, 'no dialog appeared');
      const dialog = await driver.switchTo().alert();
      const text = await dialog.getText();
      if (accept) await dialog.accept();
      else await dialog.dismiss();
      return text;
    },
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

/** Closes the first-run walkthrough that a fresh data folder shows over the page. */
export async function skipWalkthrough(driver) {
  const skip = await driver.wait(until.elementLocated(By.css('.onboarding-skip')), 10000);
  await skip.click();
  await driver.wait(until.stalenessOf(skip), 15000);
}

// The driver's word for a session whose page went away under it: the engine's web process ended.
// WebKitGTK 2.50 under load has stopped its web process on a corrupted GPU resource cache (the
// charts now draw on CPU-backed canvases, which avoids the path where it was seen); the program
// reloads its page then, but the driver's session is gone with the old one.
function webProcessEnded(error) {
  return error?.name === 'NoSuchSessionError' && /page crash or hang/.test(String(error.message));
}

export function kalvexTest(name, fn, options = {}) {
  const { launch = {}, ...testOptions } = options;
  return test(name, testOptions, async (t) => {
    // A test whose session was lost that way runs once more, from a fresh launch; a second loss,
    // or any other failure, fails the test.
    for (let attempt = 1; ; attempt++) {
      const app = await launchKalvex(launch);
      try {
        await fn(app, t);
        return;
      } catch (error) {
        try {
          const file = await app.screenshot(name);
          t.diagnostic(`screenshot: ${file}`);
        } catch (shotError) {
          t.diagnostic(`no screenshot: ${shotError}`);
        }
        const output = app.log().trim().split('\n').slice(-20).join('\n');
        if (output) t.diagnostic(`the program's output ends with:\n${output}`);
        if (attempt === 1 && webProcessEnded(error)) {
          t.diagnostic('the web view\'s web process ended during the test; running it once more');
          continue;
        }
        throw error;
      } finally {
        await app.quit().catch(() => {});
      }
    }
  });
}
