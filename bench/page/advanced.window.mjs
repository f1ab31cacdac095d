// Window benchmark of the parser development request: a 10 MiB attachment chosen in the form and
// sent through the real window, the back end and libcurl to a loopback cloud server. Measured in
// the page: the time from choosing the file to its name shown (reading and Base64), the time from
// the click on submit to "✓ ID", and the page's longest stall in each (the longest gap between
// turns of a 0 ms timer). Goals: no stall over 50 ms; click to "✓ ID" within 2 s. The baseline,
// measured in the same run, is the bare `submit_dev_request` round trip of the same payload.
// Runs in the real window through the end-to-end harness:
//
//   scripts/e2e ../../bench/page/advanced.window.mjs     (after make build)
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeHttp } from '../../tests/e2e/support/fake-http.mjs';
import { kalvexTest } from '../../tests/e2e/support/kalvex.mjs';

const BYTES = 10 * 1024 * 1024;
const ROUNDS = 3;
const STALL_GOAL_MS = 50;
const SUBMIT_GOAL_MS = 2000;

// The locators are plain objects, so this file needs no driver package of its own.
const css = (selector) => ({ css: selector });

// In the page: a 0 ms timer that keeps turning and records every gap between its turns, and the
// moments the chooser changes, the submit is clicked, the name shows and "✓ ID" shows.
const INSTALL_PROBE = `
  const probe = { gaps: [], marks: {}, running: true };
  window.__probe = probe;
  let last = performance.now();
  const tick = () => {
    if (!probe.running) return;
    const now = performance.now();
    probe.gaps.push([now, now - last]);
    last = now;
    setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  document.querySelector('.dev-file-input').addEventListener('change', () => { probe.marks.chosen = performance.now(); }, { capture: true });
  document.querySelector('.dev-submit').addEventListener('click', () => { probe.marks.clicked = performance.now(); }, { capture: true });
  const observer = new MutationObserver(() => {
    const name = document.querySelector('.dev-file-name')?.textContent ?? '';
    if (probe.marks.chosen && !probe.marks.attached && name.startsWith('✓ ')) probe.marks.attached = performance.now();
    const result = document.querySelector('.dev-result.ok')?.textContent ?? '';
    if (probe.marks.clicked && !probe.marks.sent && result.startsWith('✓ ID: ')) probe.marks.sent = performance.now();
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  probe.stop = () => { probe.running = false; observer.disconnect(); };
`;

/** The longest gap that ended inside [from, to], counting the turn that ended the wait too. */
function longestStall(gaps, from, to) {
  let max = 0;
  for (const [at, gap] of gaps) if (at > from && at <= to + 50) max = Math.max(max, gap);
  return max;
}

const BARE_SUBMIT = `
  const [payload, done] = arguments;
  const gaps = [];
  let last = performance.now();
  let running = true;
  const tick = () => {
    if (!running) return;
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const start = performance.now();
  window.__KALVEX_IPC__.invoke('submit_dev_request', { payload }).then(
    (id) => setTimeout(() => { running = false; done({ ms: performance.now() - start, stall: Math.max(0, ...gaps), id }); }, 0),
    (err) => { running = false; done({ err: String(err) }); });
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => `[${values.map((v) => v.toFixed(0)).join(', ')}]`;

kalvexTest('advanced: a 10 MiB attachment from choosing it to "✓ ID"', async (app, t) => {
  const { driver } = app;
  const folder = mkdtempSync(join(tmpdir(), 'kalvex-bench-'));
  const file = join(folder, 'capture.bin');
  const bytes = randomBytes(BYTES);
  writeFileSync(file, bytes);
  const cloud = await startFakeHttp();
  try {
    let received = 0;
    cloud.route('POST', '/dev-request', (req) => {
      received = req.body?.data_b64?.length ?? 0;
      return { json: { data: { request_id: 'bench-1' } } };
    });
    await app.invoke('set_setting', { key: 'cloud_api_url', value: cloud.url });
    await app.invoke('set_setting', { key: 'cloud_api_key', value: 'bench-key' });
    await driver.manage().setTimeouts({ script: 60000 });
    await driver.executeScript(`document.querySelector('.onboarding-skip')?.click();`);
    await driver.findElement(css('.tab-btn-adv')).click();
    await driver.wait(async () => (await driver.findElements(css('.btn-dev-request'))).length === 1, 10000);

    const encode = [];
    const encodeStall = [];
    const submit = [];
    const submitStall = [];
    for (let round = 0; round < ROUNDS; round++) {
      await driver.findElement(css('.btn-dev-request')).click();
      await driver.findElement(css('.dev-modal [name="contact_name"]')).sendKeys('Bench');
      await driver.findElement(css('.dev-modal [name="contact_email"]')).sendKeys('bench@example.com');
      await driver.findElement(css('.dev-modal [name="device_name"]')).sendKeys('THW-B');
      await driver.executeScript(INSTALL_PROBE);
      await driver.executeScript('document.querySelector(".dev-file-input").style.display = "block"');
      await driver.findElement(css('.dev-file-input')).sendKeys(file);
      await driver.wait(() => driver.executeScript('return Boolean(window.__probe.marks.attached)'), 30000, 'the file was not attached');
      await driver.findElement(css('.dev-submit')).click();
      await driver.wait(() => driver.executeScript('return Boolean(window.__probe.marks.sent)'), 30000, 'no "✓ ID"');
      const probe = await driver.executeScript('window.__probe.stop(); return { gaps: window.__probe.gaps, marks: window.__probe.marks };');
      const { chosen, attached, clicked, sent } = probe.marks;
      encode.push(attached - chosen);
      encodeStall.push(longestStall(probe.gaps, chosen, attached));
      submit.push(sent - clicked);
      submitStall.push(longestStall(probe.gaps, clicked, sent));
      if (received !== Math.ceil(BYTES / 3) * 4) throw new Error(`the cloud received ${received} Base64 characters`);
      // The form closes 3 s after the success and is empty again for the next round.
      await driver.wait(async () => (await driver.findElements(css('.dev-modal'))).length === 0, 10000, 'the form did not reset');
    }

    const payload = {
      contact_name: 'Bench', contact_org: '', contact_email: 'bench@example.com', contact_phone: '', device_name: 'THW-B',
      device_vendor: '', comm_type: 'USB-CDC', baud_rate: 115200, spec_text: '', request_text: '',
      data_b64: bytes.toString('base64'), data_filename: 'capture.bin',
    };
    const bare = [];
    const bareStall = [];
    for (let round = 0; round < ROUNDS; round++) {
      const trip = await driver.executeAsyncScript(BARE_SUBMIT, payload);
      if (trip.err) throw new Error(`bare submit: ${trip.err}`);
      bare.push(trip.ms);
      bareStall.push(trip.stall);
    }

    const s = median(submit);
    const b = median(bare);
    const worstStall = Math.max(...encodeStall, ...submitStall);
    t.diagnostic(`choose 10 MiB → name shown (read + Base64): median ${median(encode).toFixed(0)} ms ${list(encode)}; ` +
      `longest stall ${list(encodeStall)} ms`);
    t.diagnostic(`click → "✓ ID": median ${s.toFixed(0)} ms ${list(submit)}; longest stall ${list(submitStall)} ms; ` +
      `goal ≤ ${SUBMIT_GOAL_MS} ms: ${s <= SUBMIT_GOAL_MS ? 'met' : 'MISSED'}`);
    t.diagnostic(`bare submit_dev_request of the same payload: median ${b.toFixed(0)} ms ${list(bare)}; longest stall ` +
      `${list(bareStall)} ms; the form's click → "✓ ID" is ${(s / b).toFixed(2)}× it`);
    t.diagnostic(`longest stall while encoding: ${Math.max(...encodeStall).toFixed(0)} ms; in all of the form's work: ` +
      `${worstStall.toFixed(0)} ms; goal ≤ ${STALL_GOAL_MS} ms while encoding: ` +
      `${Math.max(...encodeStall) <= STALL_GOAL_MS ? 'met' : 'MISSED'}`);
  } finally {
    await cloud.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
