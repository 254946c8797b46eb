// The Brain page on a small screen and a long store, in headless Chromium
// against the stand-in: what it says before the first answers, lists that
// scroll inside their panels, labels that stay inside the graph and off one
// another (read from the page's own record of where it wrote them), and the
// light theme reaching the graph's own colours.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import { startStandIn, graphOf, summaryOf } from './stand_in.mjs';
import { watchedPage, badLabels } from './watched_page.mjs';

const B = createRequire(import.meta.url)('../../assets/brain/app.js');
const TOKEN = '0123456789abcdef'.repeat(2);
// Set ZELVANE_SCREENSHOTS to a folder to keep the screenshots the tests take.
const SHOTS = process.env.ZELVANE_SCREENSHOTS || null;
let browser;

before(async () => { browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] }); });
after(async () => { await browser.close(); });

const open = (options) => watchedPage(browser, options);
const address = (s, query = '') => `http://127.0.0.1:${s.port}/brain${query}#t=${TOKEN}`;
const shot = (page, name) => page.screenshot({ path: SHOTS ? path.join(SHOTS, name + '.png') : undefined, fullPage: false });
const PANELS = ['hand', 'coord', 'facts', 'less', 'briefs', 'auto', 'attn'];
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

test('until the first answers come the headline and every panel say they are loading', async () => {
  let summaryGo, graphGo;
  const state = {
    token: TOKEN, summary: (port) => summaryOf(port), graph: graphOf(30, B.hashY),
    summaryGate: new Promise((ok) => { summaryGo = ok; }), graphGate: new Promise((ok) => { graphGo = ok; }),
  };
  const s = await startStandIn(state);
  const { page, finish } = await open();
  try {
    await page.goto(address(s));
    await page.waitForFunction(() => document.getElementById('head').textContent === 'loading memory…');
    for (const id of PANELS) assert.equal(await text(page, id), 'loading…', id);
    assert.equal(await text(page, 'perf'), 'loading the graph…');
    assert.equal(await text(page, 'state'), 'connecting');
    summaryGo();
    await page.waitForFunction(() => document.getElementById('head').textContent.startsWith('7 things'));
    assert.match(await text(page, 'hand'), /Payments moved/);
    assert.match(await text(page, 'attn'), /Nothing needs attention/);
    await page.waitForTimeout(1100);  // the frame-rate text is rewritten every second
    assert.equal(await text(page, 'perf'), 'loading the graph…');
    graphGo();
    await page.waitForFunction(() => document.getElementById('perf').textContent.includes(' · 34 nodes'));
  } finally { await finish(); await s.close(); }
});

test('a long list scrolls inside its panel with only the rows in view in the document', async () => {
  const handoffs = (n) => Array.from({ length: n }, (_, i) => ({ key: 'shop:handoff:' + String(i).padStart(6, '0'), by: 'Codex', summary: 'handoff number ' + i, picked_up: null, blockers: [] }));
  const heights = [];
  for (const n of [200, 2000]) {
    const s = await startStandIn({ token: TOKEN, summary: (port) => summaryOf(port, 'shop', { handoffs: handoffs(n) }), graph: graphOf(30, B.hashY) });
    const { page, finish } = await open({ viewport: { width: 1400, height: 900 } });
    try {
      await page.goto(address(s));
      await page.waitForFunction(() => document.getElementById('hand').textContent.includes('handoff number 0'));
      heights.push(await page.evaluate(() => document.documentElement.scrollHeight));
      const rows = await page.locator('#hand .row').count();
      assert.ok(rows > 3 && rows < 60, rows + ' rows in the document');
      await page.evaluate(() => { const box = document.getElementById('hand'); box.scrollTop = box.scrollHeight; });
      await page.waitForFunction((last) => document.getElementById('hand').textContent.includes('handoff number ' + last), n - 1);
      assert.ok(await page.locator('#hand .row').count() < 60);
      await page.evaluate(() => { document.getElementById('hand').scrollTop = 0; });
      await page.waitForFunction(() => document.getElementById('hand').textContent.includes('handoff number 0'));
    } finally { await finish(); await s.close(); }
  }
  assert.equal(heights[0], heights[1], 'the document is as high for 2000 rows as for 200');
});

test('at 1400, 800 and 420 pixels every label is inside the graph and none covers another', async () => {
  const graph = graphOf(10000, B.hashY);
  graph.nodes.find((r) => r[0] === 'agent:Claude Code')[6] = 'away';
  graph.nodes.push(['file:src/payments/a-rather-long-path/to/the/webhook/handler.rs', 8, 'src/payments/a-rather-long-path/to/the/webhook/handler.rs', 6, 30000, 3, null, null]);
  const hits = graph.nodes.filter((r) => r[1] === 2 || r[1] === 5).slice(0, 300).map((r) => r[0]);
  const s = await startStandIn({ token: TOKEN, summary: (port) => summaryOf(port), graph, hits });
  try {
    for (const width of [1400, 800, 420]) {
      const { page, finish } = await open({ viewport: { width, height: 900 } });
      await page.goto(address(s));
      await page.waitForFunction(() => document.getElementById('perf').textContent.includes(' · 10,005 nodes') || document.getElementById('perf').textContent.includes(' · 10005 nodes'));
      await page.fill('#q', 'item');
      await page.waitForFunction((hit) => (document.getElementById('under').labels || []).some((b) => b.id === hit), hits[0]);
      const got = await badLabels(page);
      assert.deepEqual(got.bad, [], 'width ' + width);
      assert.deepEqual(got.agents.sort(), ['Claude Code (away)', 'Codex'], 'width ' + width);
      await shot(page, 'brain-' + width);
      await page.click('#lens [data-l="plan"]');
      assert.equal(await page.isVisible('#narrow'), width <= 720, 'width ' + width);
      assert.deepEqual((await badLabels(page)).bad, [], 'plan lens, width ' + width);
      await finish();
    }
  } finally { await s.close(); }
});

// The first agent's node is filled with the text colour of the theme.
test('the light theme reaches the colours of the nodes', async () => {
  const s = await startStandIn({ token: TOKEN, summary: (port) => summaryOf(port), graph: graphOf(30, B.hashY) });
  try {
    for (const [query, want] of [['', [0xe6, 0xed, 0xf3]], ['?light', [0x0b, 0x14, 0x20]]]) {
      const { page, finish } = await open();
      await page.goto(address(s, query));
      await page.waitForFunction(() => document.getElementById('perf').textContent.includes(' · 34 nodes'));
      const rgb = await page.evaluate(() => {
        const c = document.getElementById('under');
        const W = c.clientWidth, H = c.clientHeight;
        const x = Math.round(W * 0.06), y = Math.round(0.11 * H + 0.78 * H * Math.floor(65535 / 4) / 65535);
        return Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3));
      });
      assert.deepEqual(rgb, want, query || 'dark');
      await finish();
    }
  } finally { await s.close(); }
});
