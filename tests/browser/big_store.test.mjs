// The Brain page in headless Chromium on a big store: 2×10^4 entries written
// through a real daemon by the seeded script, with a handoff in every ten.
// The page fills, answers the keyboard, keeps its long lists to what is in
// view and its labels inside the graph, with no console error and no policy
// violation. How fast it does so is measured under bench/, not here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startDaemon } from './real_daemon.mjs';
import { fillStore, HANDOFF_EVERY } from './big_store.mjs';
import { watchedPage, badLabels } from './watched_page.mjs';

const ENTRIES = 20000;
const SHOTS = process.env.ZELVANE_SCREENSHOTS || null;

test('a store of 2×10^4 entries loads, answers the keyboard and keeps its lists and labels in bounds', async () => {
  const d = await startDaemon();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    await fillStore(d, ENTRIES, 7);
    await d.leave();
    const { page, finish } = await watchedPage(browser, { viewport: { width: 1400, height: 900 } });
    try {
      await page.goto(`http://127.0.0.1:${d.port}/brain#t=${d.readToken}`);
      await page.waitForFunction(() => /· [0-9]+ nodes/.test(document.getElementById('perf').textContent), null, { timeout: 120000 });
      const nodes = Number(/· ([0-9]+) nodes/.exec(await page.textContent('#perf'))[1]);
      assert.ok(nodes > ENTRIES, nodes + ' nodes');
      await page.focus('#stage');
      await page.keyboard.press('ArrowRight');
      await page.waitForSelector('#tip', { state: 'visible' });
      const handoffs = ENTRIES / HANDOFF_EVERY;
      assert.equal(await page.evaluate(() => document.getElementById('hand').classList.contains('long')), true);
      const rows = await page.locator('#hand .row').count();
      assert.ok(rows > 0 && rows < 60, rows + ' of ' + handoffs + ' handoff rows in the document');
      assert.deepEqual((await badLabels(page)).bad, []);
      if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'brain-big-1400.png') });
    } finally { await finish(); }
  } finally { await browser.close(); await d.stop(); }
});
