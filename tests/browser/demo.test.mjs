// `zelvane demo` with the Brain open in headless Chromium: the address the
// demo prints reaches "connected" and shows the scenario's project, with no
// policy violation or page error; Ctrl+C (SIGINT) then ends the demo with
// status 0 and nothing left in its temporary folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ZELVANE } from './real_daemon.mjs';

const STAYS_OPEN = 'the page stays open on this store; press Ctrl+C to finish and remove it';

test('the demo page reaches connected in Chromium and Ctrl+C removes everything', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvane-browser-demo-'));
  const demo = spawn(ZELVANE, ['demo', '--no-open', '--fast'], {
    env: { ...process.env, TMPDIR: tmp, ZELVANE_BROWSER: 'none' }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  demo.stdout.on('data', (b) => { out += b; });
  demo.stderr.on('data', (b) => { err += b; });
  const exited = new Promise((ok) => demo.on('exit', (code) => ok(code)));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    for (let i = 0; i < 3000 && !out.includes(STAYS_OPEN); i++) await new Promise((ok) => setTimeout(ok, 20));
    assert.ok(out.includes(STAYS_OPEN), out + err);
    const address = out.split('\n').find((line) => line.startsWith('http://127.0.0.1:'));
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    await page.goto(address);
    await page.waitForFunction(() => document.getElementById('state').textContent === 'connected');
    await page.waitForFunction(() => document.body.textContent.includes('checkout works, refunds next'));
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    demo.kill('SIGINT');
    assert.equal(await exited, 0, err);
    assert.deepEqual(fs.readdirSync(tmp), []);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  assert.ok(out.endsWith("\nstopping the demo's daemon and removing its store\ndone; nothing was kept\n"), out);
});
